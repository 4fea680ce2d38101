/*
 * Gives the update-rule interface its out-of-line virtual destructor and nothing else.
 */
#include "engine/optimization/ParameterUpdateFunction.h"

namespace keldra {

ParameterUpdateFunction::~ParameterUpdateFunction() = default;

}  // namespace keldra
