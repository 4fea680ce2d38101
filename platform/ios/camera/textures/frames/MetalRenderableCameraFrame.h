#pragma once

#include "common/camera/RenderableCameraFrame.h"
#include "common/core/Size.h"
#include "platform/compat/metal/MTLDevice.h"
#include "platform/compat/metal/MTLRenderCommandEncoder.h"
#include "platform/compat/metal/MTLTexture.h"
#include "platform/ios/camera/textures/frames/MetalFrameShaderSourceObject.h"

#include <memory>

namespace ovrix::apple {

// A camera image held as Metal textures, one per plane, drawn by the Metal camera-frame renderer
// with the functions its shader source object names. Frames bind to a render command encoder,
// never on their own: the encoder-less bind throws.
class MetalRenderableCameraFrame : public common_code::RenderableCameraFrame {
public:
    MetalRenderableCameraFrame() = default;
    explicit MetalRenderableCameraFrame(ovrix::sdk::Size<int> frameSize)
        : common_code::RenderableCameraFrame(frameSize) {}

    const MetalFrameShaderSourceObject* getFrameShaderSourceObject() const override = 0;
    // Throws std::logic_error: a Metal frame binds to an encoder.
    void bind() override;
    // Sets the frame's textures as fragment textures of the encoder; a null encoder throws
    // std::invalid_argument.
    virtual void bind(const std::shared_ptr<MTLRenderCommandEncoder>& encoder) = 0;

protected:
    // A 2D texture of one level, or null (no device, or a side of 0).
    static std::shared_ptr<MTLTexture> createTexture(const std::shared_ptr<MTLDevice>& device, MTLPixelFormat format,
                                                     int width, int height);
    // Replaces the whole texture from rows `bytesPerRow` apart.
    static void replaceTexture(MTLTexture& texture, const void* bytes, unsigned long bytesPerRow);
    // The encoder, or std::invalid_argument.
    static MTLRenderCommandEncoder& encoderOf(const std::shared_ptr<MTLRenderCommandEncoder>& encoder);

    int width() const { return getFrameSize().width; }
    int height() const { return getFrameSize().height; }
};

}  // namespace ovrix::apple
