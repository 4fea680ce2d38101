#pragma once

#include "platform/compat/coregraphics/CGGeometry.h"
#include "platform/compat/metal/MTLDevice.h"
#include "platform/ios/camera/textures/OXCameraFrameMetal.h"
#include "platform/ios/camera/textures/OXCameraFrameStorage.h"

#include <atomic>
#include <memory>

// The storage of the Metal flavour: a ring of OXCameraFrameMetal.
class OXCameraFrameStorageMetal : public OXCameraFrameStorage {
public:
    OXCameraFrameStorageMetal() = default;

    // createCameraFrames:withSize:usingMetalDevice: `count` frames of `size`.
    void createCameraFrames(NSUInteger count, CGSize size, const std::shared_ptr<MTLDevice>& device);
    // Empties the ring and the id map: no image of an earlier run is drawn after a restart.
    void removeAllCameraFrames();
    // The frame at the drawable index, nil when there is none.
    std::shared_ptr<OXCameraFrameMetal> getDrawableCameraFrame() const;
    bool initialized() const { return _initialized; }
    bool hasCameraFrames() override { return _initialized; }

private:
    std::atomic<bool> _initialized{false};
};
