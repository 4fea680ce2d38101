#pragma once

// The photo library's authorization. The status and the answers to requests come from the
// sensor rig (ovrix::compat::SensorRig): a request made while the status is not determined waits
// until the rig answers it; otherwise its handler gets the status on the main queue.

#include "platform/compat/foundation/NSObjCRuntime.h"
#include "platform/compat/foundation/NSObject.h"

#include <functional>

enum PHAuthorizationStatus : NSInteger {
    PHAuthorizationStatusNotDetermined = 0,
    PHAuthorizationStatusRestricted = 1,
    PHAuthorizationStatusDenied = 2,
    PHAuthorizationStatusAuthorized = 3,
    PHAuthorizationStatusLimited = 4,
};

class PHPhotoLibrary : public virtual NSObject {
public:
    static PHAuthorizationStatus authorizationStatus();
    static void requestAuthorization(std::function<void(PHAuthorizationStatus)> handler);
};
