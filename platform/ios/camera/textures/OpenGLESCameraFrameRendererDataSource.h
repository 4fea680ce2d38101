#pragma once

#include "platform/ios/camera/textures/CameraFrameRendererDataSource.h"
#include "platform/ios/camera/textures/OXCameraFrameStorage.h"

#include <memory>

namespace ovrix::ios {

// The default OpenGL ES data source: the storage the OpenGL ES copy renderer fills from the
// built-in camera; only its OpenGL ES frames are drawn, through proxies over their textures.
class OpenGLESCameraFrameRendererDataSource : public universal_sdk::CameraFrameRendererDataSource {
public:
    OpenGLESCameraFrameRendererDataSource(std::shared_ptr<OXCameraFrameStorage> storage,
                                          ovrix::sdk::CameraParameters& cameraParameters,
                                          ovrix::sdk::RuntimeParameters& runtimeParameters);

    // The storage frame of the id as a proxy; empty without one, for another kind of frame, or
    // for a frame never drawn into.
    std::shared_ptr<common_code::RenderableCameraFrame> getRenderableCameraFrameForId(long frameId) override;

private:
    const std::shared_ptr<OXCameraFrameStorage> _storage;
};

}  // namespace ovrix::ios
