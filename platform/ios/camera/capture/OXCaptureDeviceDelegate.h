#pragma once

// What a capture device's delegate (the video camera) implements.

#include "platform/compat/foundation/NSError.h"
#include "platform/compat/foundation/NSObject.h"

class OXCaptureDevice;

class OXCaptureDeviceDelegate : public virtual NSObject {
public:
    // captureDevice:didEncounterInternalRuntimeError:
    virtual void captureDevice(OXCaptureDevice* captureDevice, const NSError& error) = 0;
};
