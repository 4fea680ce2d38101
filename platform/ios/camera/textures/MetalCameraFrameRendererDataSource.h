#pragma once

#include "platform/ios/camera/textures/CameraFrameRendererDataSource.h"
#include "platform/ios/camera/textures/OXCameraFrameStorage.h"

#include <memory>

namespace ovrix::apple {

// The default Metal data source: the storage the Metal copy renderer fills from the
// built-in camera; only its Metal frames are drawn, through proxies over their textures.
class MetalCameraFrameRendererDataSource : public universal_sdk::CameraFrameRendererDataSource {
public:
    MetalCameraFrameRendererDataSource(std::shared_ptr<OXCameraFrameStorage> storage,
                                       ovrix::sdk::CameraParameters& cameraParameters,
                                       ovrix::sdk::RuntimeParameters& runtimeParameters);

    // The storage frame of the id as a proxy; empty without one, or for another kind of frame.
    std::shared_ptr<common_code::RenderableCameraFrame> getRenderableCameraFrameForId(long frameId) override;

private:
    const std::shared_ptr<OXCameraFrameStorage> _storage;
};

}  // namespace ovrix::apple
