/*
 * Defines the block record's constructor and virtual destructor; the floats are only pointed at.
 */
#include "engine/optimization/ParameterStructure.h"

namespace keldra {

ParameterStructure::ParameterStructure(float* values, std::int32_t size) : values(values), size(size) {}

ParameterStructure::~ParameterStructure() = default;

}  // namespace keldra
