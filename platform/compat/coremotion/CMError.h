#pragma once

// The domain and the codes of motion errors the platform layer tells apart.

#include "platform/compat/foundation/NSObjCRuntime.h"

inline constexpr char CMErrorDomain[] = "CMErrorDomain";

enum : NSInteger {
    CMErrorNULL = 100,
    CMErrorDeviceRequiresMovement = 101,
    CMErrorTrueNorthNotAvailable = 102,
};
