/*
 * Exposes Highway's dispatch targets: lists and names them, and `Only` narrows the supported set
 * to one target, then restores it on destruction.
 */
#include "engine/compute/kernels/VectorTargets.h"

#include <hwy/targets.h>

namespace cmp {

std::vector<int64_t> VectorTargets::available() {
    return hwy::SupportedAndGeneratedTargets();
}

std::string VectorTargets::name(int64_t target) {
    return hwy::TargetName(target);
}

VectorTargets::Only::Only(int64_t target) {
    hwy::SetSupportedTargetsForTest(target);
    // Re-choosing here makes the next dispatched call use the restricted set.
    hwy::GetChosenTarget().Update(hwy::SupportedTargets());
}

VectorTargets::Only::~Only() {
    // Zero lifts the test restriction.
    hwy::SetSupportedTargetsForTest(0);
    hwy::GetChosenTarget().Update(hwy::SupportedTargets());
}

}  // namespace cmp
