/*
 * Picks the OpenGL ES renderable frame to build from a managed frame's colour space, and the
 * texture formats its planes use, then lets filledFrame make and fill it within the largest
 * texture side. The formats depend on the rendering API given at construction: sized formats on
 * OpenGL ES 3, and unsized red and red-green formats otherwise.
 */
#include "platform/ios/camera/textures/OpenGLESManagedCameraFrameConverter.h"

#include "platform/ios/camera/textures/frames/OpenGLESRgbRenderableCameraFrame.h"
#include "platform/ios/camera/textures/frames/OpenGLESYuvNv21RenderableCameraFrame.h"
#include "platform/ios/camera/textures/frames/OpenGLESYuvYv12RenderableCameraFrame.h"

namespace ovrix::ios {

namespace {

// GL_R8, GL_RG8, GL_RED (GL_RED_EXT) and GL_RG (GL_RG_EXT).
constexpr unsigned kR8 = 0x8229;
constexpr unsigned kRG8 = 0x822B;
constexpr unsigned kRed = 0x1903;
constexpr unsigned kRG = 0x8227;

}  // namespace

universal_sdk::OpenGLESYuvNv21CameraFrameFormat OpenGLESManagedCameraFrameConverter::getYuvNv21CameraFrameFormat(
    ovrix::sdk::OpenGLESRenderingAPI api) {
    if (api == ovrix::sdk::OpenGLESRenderingAPI::OpenGLES3) {
        // The luma pair is one-channel and the chroma pair two-channel, since chroma samples are
        // interleaved in one texture.
        return {kR8, kRed, kRG8, kRG};
    }
    // Without OpenGL ES 3, the unsized format also serves where the sized one went.
    return {kRed, kRed, kRG, kRG};
}

universal_sdk::OpenGLESYuvYv12CameraFrameFormat OpenGLESManagedCameraFrameConverter::getYuvYv12CameraFrameFormat(
    ovrix::sdk::OpenGLESRenderingAPI api) {
    if (api == ovrix::sdk::OpenGLESRenderingAPI::OpenGLES3) {
        return {kR8, kRed, kR8, kRed, kR8, kRed};
    }
    return {kRed, kRed, kRed, kRed, kRed, kRed};
}

std::shared_ptr<common_code::RenderableCameraFrame> OpenGLESManagedCameraFrameConverter::createRenderableCameraFrame(
    ovrix::sdk::ManagedCameraFrame& frame) {
    using ovrix::sdk::ColorSpace;
    // This is read once, so every branch checks its planes against the same limit.
    const int largestTextureSide = universal_sdk::OpenGLESRenderableCameraFrame::largestTextureSide();
    switch (frame.getColorMetadata().getFrameColorSpace()) {
        case ColorSpace::Rgb:
        case ColorSpace::Rgba:
            // RGB and RGBA share this branch; the lambda reads the colour space again to tell the
            // frame whether it carries alpha.
            return filledFrame(frame, largestTextureSide, [&frame](ovrix::sdk::Size<int> size) {
                return std::make_shared<universal_sdk::OpenGLESRgbRenderableCameraFrame>(
                    size, frame.getColorMetadata().getFrameColorSpace() == ColorSpace::Rgba);
            });
        case ColorSpace::YuvNv21:
            return filledFrame(frame, largestTextureSide, [this](ovrix::sdk::Size<int> size) {
                return std::make_shared<universal_sdk::OpenGLESYuvNv21RenderableCameraFrame>(
                    size, getYuvNv21CameraFrameFormat(_api));
            });
        case ColorSpace::YuvYv12:
            return filledFrame(frame, largestTextureSide, [this](ovrix::sdk::Size<int> size) {
                return std::make_shared<universal_sdk::OpenGLESYuvYv12RenderableCameraFrame>(
                    size, getYuvYv12CameraFrameFormat(_api));
            });
        // Colour spaces without a renderable frame give null rather than a partial frame.
        default:
            return nullptr;
    }
}

}  // namespace ovrix::ios
