#pragma once

#include "sdk/runtime/sdk_object/InterfaceOrientation.h"

namespace ovrix::universal_sdk {

// Told every interface orientation that is set on a hardware configuration, on the thread
// that sets it.
class InterfaceOrientationChangeListener {
public:
    virtual ~InterfaceOrientationChangeListener() = default;

    virtual void interfaceOrientationChanged(ovrix::sdk::InterfaceOrientation orientation) = 0;
};

}  // namespace ovrix::universal_sdk
