/*
 * Builds and clears the Metal ring through the base storage's setCameraFrames and
 * removeCameraFrames.
 */
#include "platform/ios/camera/textures/OXCameraFrameStorageMetal.h"

#include <vector>

void OXCameraFrameStorageMetal::createCameraFrames(NSUInteger count, CGSize size,
                                                   const std::shared_ptr<MTLDevice>& device) {
    std::vector<std::shared_ptr<OXCameraFrame>> frames;
    frames.reserve(count);
    for (NSUInteger i = 0; i < count; ++i) {
        frames.push_back(std::make_shared<OXCameraFrameMetal>(size, device));
    }
    setCameraFrames(std::move(frames));
    // Raised only after setCameraFrames installs the ring; removeAllCameraFrames lowers it before
    // emptying the ring.
    _initialized = true;
}

void OXCameraFrameStorageMetal::removeAllCameraFrames() {
    _initialized = false;
    removeCameraFrames();
}

std::shared_ptr<OXCameraFrameMetal> OXCameraFrameStorageMetal::getDrawableCameraFrame() const {
    return std::dynamic_pointer_cast<OXCameraFrameMetal>(drawableCameraFrame());
}
