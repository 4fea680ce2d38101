#pragma once

#include "common/math/Matrix4.h"

namespace ovrix::universal_sdk {

// The rotations that turn engine poses into the SDK's rendering axes, each the identity turned
// about one axis by a whole angle (degrees). Built once, on first use, and shared by every
// conversion for the life of the process.
const ovrix::sdk::Matrix4& rotationX90();
const ovrix::sdk::Matrix4& rotationXMinus90();
const ovrix::sdk::Matrix4& rotationX180();
const ovrix::sdk::Matrix4& rotationYMinus90();
const ovrix::sdk::Matrix4& rotationZMinus90();

}  // namespace ovrix::universal_sdk
