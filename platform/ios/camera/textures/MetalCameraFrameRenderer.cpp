/*
 * Draws the camera quad with Metal. Under the data-source lock it fetches the frame and rebuilds
 * the pipeline, sampler and buffers whenever the frame's shader source object changes. It then
 * encodes one indexed draw of the two triangles. Geometry arrives through the handler during the
 * frame lookup and is kept in _vertexData, so the vertex buffer can be rebuilt after a device
 * change or destroy.
 */
#include "platform/ios/camera/textures/MetalCameraFrameRenderer.h"

#include "platform/compat/metal/MTLPixelFormat.h"
#include "platform/compat/metal/MTLRenderCommandEncoder.h"
#include "platform/ios/camera/textures/frames/MetalRenderableCameraFrame.h"

namespace ovrix::apple {

MetalCameraFrameRenderer::MetalCameraFrameRenderer(ovrix::sdk::MetalRenderingContext& renderingContext)
    : CameraFrameRenderer([this](float angle, ovrix::sdk::Scale2D<float> scale, const std::array<float, 8>& uvLayout) {
          setCamGeometryForRotation(angle, scale, uvLayout);
      }),
      _renderingContext(renderingContext) {}

MetalCameraFrameRenderer::~MetalCameraFrameRenderer() = default;

void MetalCameraFrameRenderer::render(long frameId, bool suppressDrawing) {
    // Held for the whole draw, so setDataSource and destroy wait until the encoding is done.
    std::lock_guard<std::mutex> lock(_dataSourceMutex);
    if (suppressDrawing || !_dataSource) {
        return;
    }
    const std::shared_ptr<common_code::RenderableCameraFrame> frame =
        _dataSource->getRenderableCameraFrameForId(frameId);
    // A frame made for another graphics API fails the cast and is skipped.
    auto* metalFrame = dynamic_cast<MetalRenderableCameraFrame*>(frame.get());
    if (!metalFrame || !metalFrame->readyForUse()) {
        return;
    }
    const MetalFrameShaderSourceObject* source = metalFrame->getFrameShaderSourceObject();
    if (!source) {
        return;
    }
    // Compared by address. A new shader source object triggers the rebuild, and so does the first
    // frame after destroy cleared the current one.
    if (source != _currentShaderSource) {
        const ovrix::sdk::Size<int> size = metalFrame->getFrameSize();
        // Checked before _currentShaderSource changes, so a frame without a size leaves the
        // rebuild to the next frame.
        if (size.width <= 0 || size.height <= 0) {
            return;
        }
        _currentShaderSource = source;
        setupMetal(*source);
        // Runs after setupMetal because _vertexData may have been set while _device was still
        // null, and it only becomes a buffer now.
        createBuffers();
    }
    const std::shared_ptr<MTLRenderCommandEncoder>& encoder = _renderingContext.getRenderCommandEncoder();
    // Without a pipeline (no device, or a library without the frame's functions) there is
    // nothing the encoder could draw with.
    if (!encoder || !_pipelineState) {
        return;
    }
    encoder->setCullMode(MTLCullModeNone);
    encoder->setRenderPipelineState(_pipelineState);
    encoder->setVertexBuffer(_vertexBuffer, 0, 0);
    encoder->setFragmentSamplerState(_samplerState, 0);
    metalFrame->bind(encoder);
    encoder->drawIndexedPrimitives(MTLPrimitiveTypeTriangle, kIndexData.size(), MTLIndexTypeUInt16, _indexBuffer, 0);
}

void MetalCameraFrameRenderer::setCamGeometryForRotation(float angle, ovrix::sdk::Scale2D<float> scale,
                                                         const std::array<float, 8>& uvLayout) {
    // Kept so createBuffers can rebuild the buffer. Without a device, createBuffers builds the
    // buffer later.
    _vertexData = quadVertices(angle, scale, uvLayout);
    if (_device) {
        _vertexBuffer = _device->newBufferWithBytes(_vertexData.data(), sizeof(_vertexData), MTLResourceStorageModeShared);
    }
}

void MetalCameraFrameRenderer::setupMetal(const MetalFrameShaderSourceObject& source) {
    _device = _renderingContext.getDevice();
    if (!_device) {
        _pipelineState = nullptr;
        _samplerState = nullptr;
        return;
    }
    MTLRenderPipelineDescriptor pipelineDescriptor;
    // The pipeline matches only a BGRA8Unorm colour attachment at index 0.
    pipelineDescriptor.colorAttachments[0].pixelFormat = MTLPixelFormatBGRA8Unorm;
    const std::shared_ptr<MTLLibrary> library =
        _device->newLibraryWithSource(source.getLibraryShaderSource(), nullptr, nullptr);
    if (library) {
        pipelineDescriptor.vertexFunction = library->newFunctionWithName(source.getVertexFunctionName());
        pipelineDescriptor.fragmentFunction = library->newFunctionWithName(source.getFragmentFunctionName());
    }
    _pipelineState = _device->newRenderPipelineStateWithDescriptor(pipelineDescriptor, nullptr);

    MTLSamplerDescriptor samplerDescriptor;
    // Nearest sampling when minifying and linear when magnifying. Coordinates outside 0 to 1 wrap
    // around.
    samplerDescriptor.minFilter = MTLSamplerMinMagFilterNearest;
    samplerDescriptor.magFilter = MTLSamplerMinMagFilterLinear;
    samplerDescriptor.sAddressMode = MTLSamplerAddressModeRepeat;
    samplerDescriptor.tAddressMode = MTLSamplerAddressModeRepeat;
    _samplerState = _device->newSamplerStateWithDescriptor(samplerDescriptor);
}

void MetalCameraFrameRenderer::createBuffers() {
    if (!_device) {
        _vertexBuffer = nullptr;
        _indexBuffer = nullptr;
        return;
    }
    _vertexBuffer = _device->newBufferWithBytes(_vertexData.data(), sizeof(_vertexData), MTLResourceStorageModeShared);
    _indexBuffer = _device->newBufferWithBytes(kIndexData.data(), sizeof(kIndexData), MTLResourceStorageModeShared);
}

void MetalCameraFrameRenderer::destroyMetalObjects() {
    _device = nullptr;
    _pipelineState = nullptr;
    _vertexBuffer = nullptr;
    _indexBuffer = nullptr;
    _samplerState = nullptr;
}

void MetalCameraFrameRenderer::destroy() {
    std::lock_guard<std::mutex> lock(_dataSourceMutex);
    // _vertexData survives, so the next rebuild restores the last geometry without a new handler
    // call.
    destroyMetalObjects();
    _currentShaderSource = nullptr;
}

}  // namespace ovrix::apple
