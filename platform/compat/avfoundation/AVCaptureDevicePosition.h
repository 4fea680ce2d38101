#pragma once

// Which side of the device a camera faces; values as on the device.

#include "platform/compat/foundation/NSObjCRuntime.h"

enum AVCaptureDevicePosition : NSInteger {
    AVCaptureDevicePositionUnspecified = 0,
    AVCaptureDevicePositionBack = 1,
    AVCaptureDevicePositionFront = 2,
};
