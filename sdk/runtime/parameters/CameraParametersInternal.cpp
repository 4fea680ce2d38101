/*
 * Builds the camera values, with the horizontal field of view starting at 0 degrees.
 */
#include "sdk/runtime/parameters/CameraParametersInternal.h"

namespace ovrix::universal_sdk {

CameraParametersInternal::CameraParametersInternal() : _horizontalFov(0.0f) {}

}  // namespace ovrix::universal_sdk
