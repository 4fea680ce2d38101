/*
 * Builds a Metal renderable frame for a managed camera frame according to its colour space, always
 * on the device given at construction. RGB and RGBA share one frame type, told apart by a flag,
 * and two-plane YUV gets its own type. The base's filledFrame is handed a factory that makes an
 * empty frame of the requested size.
 */
#include "platform/ios/camera/textures/MetalManagedCameraFrameConverter.h"

#include "platform/ios/camera/textures/frames/MetalRgbRenderableCameraFrame.h"
#include "platform/ios/camera/textures/frames/MetalYuvNv21RenderableCameraFrame.h"

#include <utility>

namespace ovrix::apple {

namespace {

// A Metal device states no largest texture side: a texture it cannot make is none, and the frame
// stays not updated.
constexpr int kNoKnownLimit = 0;

}  // namespace

MetalManagedCameraFrameConverter::MetalManagedCameraFrameConverter(std::shared_ptr<MTLDevice> device)
    : _device(std::move(device)) {}

std::shared_ptr<common_code::RenderableCameraFrame> MetalManagedCameraFrameConverter::createRenderableCameraFrame(
    ovrix::sdk::ManagedCameraFrame& frame) {
    using ovrix::sdk::ColorSpace;
    switch (frame.getColorMetadata().getFrameColorSpace()) {
        case ColorSpace::Rgb:
        case ColorSpace::Rgba:
            // The colour space is read again inside the factory, so the flag is true only for
            // RGBA.
            return filledFrame(frame, kNoKnownLimit, [this, &frame](ovrix::sdk::Size<int> size) {
                return std::make_shared<MetalRgbRenderableCameraFrame>(
                    size, frame.getColorMetadata().getFrameColorSpace() == ColorSpace::Rgba, _device);
            });
        case ColorSpace::YuvNv21:
            return filledFrame(frame, kNoKnownLimit, [this](ovrix::sdk::Size<int> size) {
                return std::make_shared<MetalYuvNv21RenderableCameraFrame>(size, _device);
            });
        // Any other colour space gives no frame and nothing is filled.
        default:
            return nullptr;
    }
}

}  // namespace ovrix::apple
