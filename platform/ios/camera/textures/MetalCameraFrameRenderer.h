#pragma once

#include "platform/compat/metal/MTLBuffer.h"
#include "platform/compat/metal/MTLDevice.h"
#include "platform/compat/metal/MTLRenderPipeline.h"
#include "platform/ios/camera/textures/CameraFrameRenderer.h"
#include "platform/ios/camera/textures/frames/MetalFrameShaderSourceObject.h"
#include "platform/ios/camera/textures/frames/MetalRenderingContext.h"

#include <array>
#include <memory>

namespace ovrix::apple {

// The camera-frame renderer of Metal: encodes the quad into the rendering context's current
// render command encoder. Pipeline, sampler and buffers are built from the context's device for
// the shader source object of the drawn frame's class, once per class change; a frame not ready,
// no encoder or nothing to draw encodes nothing.
class MetalCameraFrameRenderer : public universal_sdk::CameraFrameRenderer {
public:
    explicit MetalCameraFrameRenderer(ovrix::sdk::MetalRenderingContext& renderingContext);
    ~MetalCameraFrameRenderer() override;

    // Releases the Metal objects and forgets the shader source, so the next draw rebuilds them.
    void destroy() override;
    void render(long frameId, bool suppressDrawing) override;

    // Keeps the quad; once a device is known, replaces the vertex buffer with one holding it.
    void setCamGeometryForRotation(float angle, ovrix::sdk::Scale2D<float> scale, const std::array<float, 8>& uvLayout);
    // The pipeline (colour attachment BGRA8Unorm, whatever the context's format) and the sampler
    // (nearest minification, linear magnification, repeating) for `source`, from the context's
    // device; without a device nothing is built.
    void setupMetal(const MetalFrameShaderSourceObject& source);
    // New vertex and index buffers of the quad, replacing the previous ones.
    void createBuffers();
    void destroyMetalObjects();

    const std::array<float, 16>& vertexData() const { return _vertexData; }
    const std::shared_ptr<MTLRenderPipelineState>& pipelineState() const { return _pipelineState; }
    const std::shared_ptr<MTLSamplerState>& samplerState() const { return _samplerState; }
    const std::shared_ptr<MTLBuffer>& vertexBuffer() const { return _vertexBuffer; }
    const std::shared_ptr<MTLBuffer>& indexBuffer() const { return _indexBuffer; }

private:
    ovrix::sdk::MetalRenderingContext& _renderingContext;
    std::array<float, 16> _vertexData{};
    std::shared_ptr<MTLDevice> _device;
    std::shared_ptr<MTLRenderPipelineState> _pipelineState;
    std::shared_ptr<MTLBuffer> _vertexBuffer;
    std::shared_ptr<MTLBuffer> _indexBuffer;
    std::shared_ptr<MTLSamplerState> _samplerState;
    const MetalFrameShaderSourceObject* _currentShaderSource = nullptr;
};

}  // namespace ovrix::apple
