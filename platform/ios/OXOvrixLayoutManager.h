#pragma once

// Turns the interface orientation the app shows into the rotation of the hardware's picture.

#include "platform/compat/foundation/NSObjCRuntime.h"
#include "platform/compat/foundation/NSObject.h"
#include "platform/compat/uikit/UIApplication.h"

class OXOvrixLayoutManager : public virtual NSObject {
public:
    // Degrees: 180 upside down, -90 landscape right, 90 landscape left, 0 for portrait and
    // anything else.
    static NSInteger hardwareInterfaceOrientationForClientInterfaceOrientation(UIInterfaceOrientation orientation);
};
