#pragma once

#include "platform/ios/camera/textures/ManagedCameraFrameConverter.h"
#include "platform/ios/camera/textures/frames/OpenGLESRenderingAPI.h"
#include "platform/ios/camera/textures/frames/OpenGLESYuvNv21CameraFrameFormat.h"
#include "platform/ios/camera/textures/frames/OpenGLESYuvYv12CameraFrameFormat.h"

namespace ovrix::ios {

// Turns managed frames into OpenGL ES renderable frames: RGB and RGBA, two-plane YUV and YV12;
// other colour spaces give nothing. Needs the rendering context current.
class OpenGLESManagedCameraFrameConverter : public universal_sdk::ManagedCameraFrameConverter {
public:
    explicit OpenGLESManagedCameraFrameConverter(ovrix::sdk::OpenGLESRenderingAPI api) : _api(api) {}

    std::shared_ptr<common_code::RenderableCameraFrame> createRenderableCameraFrame(
        ovrix::sdk::ManagedCameraFrame& frame) override;

    // The texture formats of a two-plane YUV frame: one- and two-channel sized formats on
    // OpenGL ES 3, the texture_rg extension's unsized ones on any other API value.
    static universal_sdk::OpenGLESYuvNv21CameraFrameFormat getYuvNv21CameraFrameFormat(
        ovrix::sdk::OpenGLESRenderingAPI api);
    // The same for the three one-channel planes of a YV12 frame.
    static universal_sdk::OpenGLESYuvYv12CameraFrameFormat getYuvYv12CameraFrameFormat(
        ovrix::sdk::OpenGLESRenderingAPI api);

private:
    const ovrix::sdk::OpenGLESRenderingAPI _api;
};

}  // namespace ovrix::ios
