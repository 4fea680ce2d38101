#pragma once

#include "platform/ios/camera/textures/CameraFrameRendererDataSource.h"
#include "platform/ios/camera/textures/OXCameraFrameStorage.h"
#include "sdk/runtime/parameters/CameraParameters.h"

#include <memory>
#include <utility>

namespace ovrix::universal_sdk {

// A data source over the camera-frame storage that a copy renderer fills from the built-in camera:
// only the storage's frames of class `Frame` are drawn, each through the proxy over its textures
// that the frame converts itself into. The geometry follows the frame's size and the camera
// position of the camera parameters.
template <typename Frame>
class CameraFrameStorageDataSource : public CameraFrameRendererDataSource {
public:
    CameraFrameStorageDataSource(std::shared_ptr<OXCameraFrameStorage> storage,
                                 ovrix::sdk::CameraParameters& cameraParameters,
                                 ovrix::sdk::RuntimeParameters& runtimeParameters)
        : CameraFrameRendererDataSource(runtimeParameters, cameraParameters), _storage(std::move(storage)) {}

    // The storage frame of the id as a proxy; empty without one, for another kind of frame, or
    // for a frame with nothing in it yet.
    std::shared_ptr<common_code::RenderableCameraFrame> getRenderableCameraFrameForId(long frameId) override {
        if (!_storage) {
            return nullptr;
        }
        const auto frame = std::dynamic_pointer_cast<Frame>(_storage->cameraFrameForId(frameId));
        if (!frame) {
            return nullptr;
        }
        const auto size = frame->frameSize();
        updateGeometryIfRequired({static_cast<int>(size.width), static_cast<int>(size.height)},
                                 _cameraParameters.getCameraPosition());
        return frame->convertToRenderableCameraFrame();
    }

private:
    const std::shared_ptr<OXCameraFrameStorage> _storage;
};

}  // namespace ovrix::universal_sdk
