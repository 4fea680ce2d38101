#pragma once

// The codes of session failures the platform layer tells apart.

#include "platform/compat/foundation/NSObjCRuntime.h"

inline constexpr char ARErrorDomain[] = "ARErrorDomain";

enum : NSInteger {
    ARErrorCodeUnsupportedConfiguration = 100,
    ARErrorCodeSensorUnavailable = 101,
    ARErrorCodeSensorFailed = 102,
    ARErrorCodeCameraUnauthorized = 103,
    ARErrorCodeWorldTrackingFailed = 200,
};
