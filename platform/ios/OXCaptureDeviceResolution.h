#pragma once

#include "platform/compat/foundation/NSObjCRuntime.h"

// The capture size of the public API's startup configuration. It counts from 1, so its values
// are not those of ovrix::sdk::CameraResolution (TypeConverter turns one into the other).
enum OXCaptureDeviceResolution : NSInteger {
    OXCaptureDeviceResolutionSD640x480 = 1,
    OXCaptureDeviceResolutionHD1280x720 = 2,
    OXCaptureDeviceResolutionFullHD1920x1080 = 3,
    OXCaptureDeviceResolutionAuto = 4,
};
