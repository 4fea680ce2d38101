/*
 * Out-of-line constructor and virtual destructor of the abstract cost term.
 */
#include "engine/optimization/CostFunction.h"

namespace keldra {

// Only residualCount is set here; the block count and sizes stay empty until the term is
// registered.
CostFunction::CostFunction(std::int32_t residualCount) : residualCount(residualCount) {}

CostFunction::~CostFunction() = default;

}  // namespace keldra
