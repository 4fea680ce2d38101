#pragma once

#include "common/camera/RenderableCameraFrame.h"
#include "platform/compat/coregraphics/CGGeometry.h"
#include "platform/compat/metal/MTLDevice.h"
#include "platform/compat/metal/MTLTexture.h"
#include "platform/ios/camera/textures/OXCameraFrame.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace ovrix::apple {
class MetalYuvNv21RenderableCameraFrameProxy;
}  // namespace ovrix::apple

// One Metal frame of the storage: a luma texture (R8Unorm, the frame size) and an interleaved
// chroma texture (RG8Unorm, half the size), written by the Metal copy renderer on the camera
// queue and drawn through a proxy on the rendering thread. Ready once a copy went into it.
class OXCameraFrameMetal : public OXCameraFrame {
public:
    // initWithSize:andDevice: (no textures without a device or with a side below 1).
    OXCameraFrameMetal(CGSize size, std::shared_ptr<MTLDevice> device);
    ~OXCameraFrameMetal() override;

    const std::shared_ptr<MTLTexture>& lumaTexture() const { return _lumaTexture; }
    const std::shared_ptr<MTLTexture>& chromaTexture() const { return _chromaTexture; }
    CGSize frameSize() const { return _frameSize; }
    bool ready() const { return _ready; }
    void setReady(bool ready) { _ready = ready; }

    // A two-plane proxy over the frame's textures, updated when the frame is ready. The frame
    // keeps the proxy and hands the same one out again once nobody else holds it.
    std::shared_ptr<ovrix::common_code::RenderableCameraFrame> convertToRenderableCameraFrame();

private:
    std::shared_ptr<MTLTexture> createTextureWithSize(MTLPixelFormat format, CGSize size) const;

    const std::shared_ptr<MTLDevice> _device;
    const CGSize _frameSize;
    const std::shared_ptr<MTLTexture> _lumaTexture;
    const std::shared_ptr<MTLTexture> _chromaTexture;
    std::atomic<bool> _ready{false};
    std::mutex _proxyMutex;
    std::shared_ptr<ovrix::apple::MetalYuvNv21RenderableCameraFrameProxy> _proxy;
};
