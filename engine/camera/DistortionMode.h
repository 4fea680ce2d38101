#pragma once

#include "common/camera/DistortionMode.h"

namespace keldra {

// The engine's lens distortion modes share the SDK's numbering, so a calibration's mode passes
// through unchanged; the camera model treats any value outside 1 to 3 as no distortion.
using DistortionMode = ovrix::sdk::DistortionMode;

}  // namespace keldra
