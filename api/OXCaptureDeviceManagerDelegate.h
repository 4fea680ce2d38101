#pragma once

// What the capture device manager tells the app. Both methods are optional: the manager sends
// one only when the delegate declared it (addSelector in its constructor).

#include "platform/compat/avfoundation/AVCaptureDevicePosition.h"
#include "platform/compat/foundation/NSError.h"
#include "platform/compat/foundation/NSObject.h"

class OXCaptureDeviceManager;

class OXCaptureDeviceManagerDelegate : public virtual NSObject {
public:
    // captureDeviceManager:didSwitchToActiveCaptureDevicePosition: — the camera frames now come
    // from the camera at `position`. Sent on the camera's frame-delivery queue.
    virtual void captureDeviceManager(OXCaptureDeviceManager* /*manager*/, AVCaptureDevicePosition /*position*/) {}
    // captureDeviceManager:didFailToPerformOperationWithError: — an operation failed. Sent on the
    // thread of the call that failed.
    virtual void captureDeviceManager(OXCaptureDeviceManager* /*manager*/, const NSError& /*error*/) {}
};
