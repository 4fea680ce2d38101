#pragma once

#include "platform/ios/camera/textures/CameraFrameRendererDataSource.h"
#include "platform/ios/camera/textures/ManagedCameraFrameConverter.h"
#include "sdk/runtime/camera/ManagedCameraFrameRingBuffer.h"

namespace ovrix::universal_sdk {

// The data source while a plug-in delivers the camera frames: the rendering system's ring of
// managed frames, each drawn frame converted by the active API's converter. The geometry follows
// the frame's own size and camera position. Ring and converter belong to the rendering system and
// outlive the source.
class ManagedCameraFrameDataSource : public CameraFrameRendererDataSource {
public:
    ManagedCameraFrameDataSource(ManagedCameraFrameRingBuffer& ringBuffer, ManagedCameraFrameConverter& converter,
                                 ovrix::sdk::RuntimeParameters& runtimeParameters,
                                 ovrix::sdk::CameraParameters& cameraParameters);

    // The ring's frame for the id (the latest for -1 or a newer id), converted; empty before the
    // first frame or when the converter gives nothing.
    std::shared_ptr<common_code::RenderableCameraFrame> getRenderableCameraFrameForId(long frameId) override;

private:
    ManagedCameraFrameRingBuffer& _ringBuffer;
    ManagedCameraFrameConverter& _converter;
};

}  // namespace ovrix::universal_sdk
