#include "sdk/runtime/sdk_object/RenderingFlowConverter3D.h"

namespace ovrix::universal_sdk {

namespace {
// A pass covers a handful of targets; room for them is made once.
constexpr size_t kTargetsPerPass = 5;
}  // namespace

RenderingFlowConverter3D::RenderingFlowConverter3D() {
    _recognizedTargets.reserve(kTargetsPerPass);
    _updatedTargets.reserve(kTargetsPerPass);
}

void RenderingFlowConverter3D::updateTracking(EyePosition /*eye*/) {}

}  // namespace ovrix::universal_sdk
