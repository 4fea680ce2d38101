#pragma once

#include "common/camera/ManagedCameraFrame.h"
#include "sdk/runtime/interfaces/ServiceObserver.h"

#include <vector>

namespace ovrix::universal_sdk {

// Receives the Camera service's frames, front frame first, during the delivery call. An
// observer that reads a frame's data later adds a requestor on the frame it is handed (the
// vector is passed by reference for that) before keeping a copy.
class CameraServiceObserver : public ServiceObserver {
public:
    virtual void newCameraFramesAvailable(std::vector<ovrix::sdk::ManagedCameraFrame>& frames) = 0;
};

}  // namespace ovrix::universal_sdk
