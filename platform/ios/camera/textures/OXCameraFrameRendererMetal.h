#pragma once

#include "platform/compat/coregraphics/CGGeometry.h"
#include "platform/compat/metal/MTLCommandQueue.h"
#include "platform/compat/metal/MTLDevice.h"
#include "platform/compat/metal/MTLTexture.h"
#include "platform/ios/camera/capture/OXCameraFrameRenderer.h"
#include "platform/ios/camera/textures/OXCameraFrameStorageDelegate.h"
#include "platform/ios/camera/textures/OXCameraFrameStorageMetal.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

// The Metal texture-copy renderer: copies each camera image's luma and chroma textures with a
// blit into the storage's drawable frame and registers the image's frame id. Set-up, copies and
// take-down run on the camera queue; the storage's lookups on the rendering thread tell it (as
// the storage's delegate) to move on to a fresh frame at the next copy.
class OXCameraFrameRendererMetal : public OXCameraFrameRenderer, public OXCameraFrameStorageDelegate {
public:
    // initWithMetalDevice: the device is held weakly; the renderer becomes its storage's delegate.
    static std::shared_ptr<OXCameraFrameRendererMetal> initWithMetalDevice(const std::shared_ptr<MTLDevice>& device);

    // Five frames of `size`; NO (and nothing made) when the device is gone or the size is empty.
    bool setupRenderingForSize(CGSize size) override;
    void startCameraFrameRendering() override {}
    void stopCameraFrameRendering() override { _hasCameraFrame = false; }
    // The storage removes its frames; the renderer stays set up.
    void takeDownRendering() override;
    bool hasCameraFrame() override { return _hasCameraFrame; }
    bool isCameraFrameRenderingSetup() override { return _isCameraFrameRenderingSetup; }
    std::shared_ptr<OXCameraFrameStorage> cameraFrameStorage() override { return _cameraFrameStorage; }
    const std::shared_ptr<OXCameraFrameStorageMetal>& metalCameraFrameStorage() const { return _cameraFrameStorage; }

    // renderCameraFrameForLumaTexture:andChromaTexture:withFrameId:withCommandQueue:. A missing
    // texture, one smaller than the renderer size (chroma: half of it) or of another pixel format
    // than the storage's copies nothing and registers nothing, as does a missing queue.
    void renderCameraFrameForLumaTexture(const std::shared_ptr<MTLTexture>& lumaTexture,
                                         const std::shared_ptr<MTLTexture>& chromaTexture, std::int64_t frameId,
                                         const std::shared_ptr<MTLCommandQueue>& commandQueue);

    void cameraFrameStorageDidDeliverPresentableCameraFrame(OXCameraFrameStorage* storage) override;

    std::shared_ptr<MTLDevice> device() const { return _device.lock(); }
    CGSize rendererSize() const;

private:
    explicit OXCameraFrameRendererMetal(const std::shared_ptr<MTLDevice>& device);

    const std::weak_ptr<MTLDevice> _device;
    const std::shared_ptr<OXCameraFrameStorageMetal> _cameraFrameStorage;
    std::atomic<bool> _hasCameraFrame{false};
    std::atomic<bool> _isCameraFrameRenderingSetup{false};
    std::atomic<bool> _storageDelivered{false};
    mutable std::mutex _sizeMutex;
    CGSize _rendererSize;
};
