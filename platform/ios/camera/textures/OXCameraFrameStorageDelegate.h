#pragma once

#include "platform/compat/foundation/NSObject.h"

class OXCameraFrameStorage;

// Told by the storage whenever the rendering side has looked a frame up, so that the next copy
// moves on to a fresh texture instead of overwriting the one just handed out.
class OXCameraFrameStorageDelegate : public virtual NSObject {
public:
    virtual void cameraFrameStorageDidDeliverPresentableCameraFrame(OXCameraFrameStorage* storage) = 0;
};
