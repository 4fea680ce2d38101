#pragma once

#include "platform/compat/metal/MTLDevice.h"
#include "platform/ios/camera/capture/OXCaptureManager.h"
#include "platform/ios/camera/capture/OXVideoCameraSystem.h"
#include "platform/ios/camera/textures/OXCameraFrameRendererMetal.h"
#include "platform/ios/camera/textures/OXCaptureDataOutputHandlerMetal.h"
#include "platform/ios/camera/textures/OXCaptureDataOutputHandlerMetalDelegate.h"
#include "platform/ios/camera/textures/OXVideoCameraSystemMetalDelegate.h"

#include <memory>
#include <mutex>

// The Metal video camera system: uploads every sample through its data output handler and, while
// the texture-copy renderer is set up and the session runs, blits it into the camera-frame
// storage on the delegate's command queue. Every call arrives on the camera lifecycle queue and
// runs under the system's lock.
class OXVideoCameraSystemMetal : public OXVideoCameraSystem, public OXCaptureDataOutputHandlerMetalDelegate {
public:
    // The renderer is made on the delegate's device.
    static std::shared_ptr<OXVideoCameraSystemMetal> initWithDelegate(
        const std::shared_ptr<OXVideoCameraSystemMetalDelegate>& delegate);

    std::shared_ptr<OXCameraFrameRenderer> cameraFrameRenderer() override { return _cameraFrameRenderer; }
    std::shared_ptr<OXCaptureDataOutputHandler> captureDataOutputHandler() override { return _captureDataOutputHandler; }
    const std::shared_ptr<OXCameraFrameRendererMetal>& metalCameraFrameRenderer() const { return _cameraFrameRenderer; }
    const std::shared_ptr<OXCaptureDataOutputHandlerMetal>& metalCaptureDataOutputHandler() const {
        return _captureDataOutputHandler;
    }

    void videoCameraWillStartCapturing(OXVideoCamera*) override {}
    void videoCameraDidStartCapturing(OXVideoCamera*) override {}
    void videoCameraDidPrepareCapturing(OXVideoCamera* videoCamera) override;
    void videoCameraDidOutputNextCameraImageBuffer(const CVPixelBufferRef& imageBuffer, int64_t frameId,
                                                   CMTime time) override;
    void videoCameraWillStopCapturing(OXVideoCamera* videoCamera) override;
    void videoCameraDidStopCapturing(OXVideoCamera*) override {}

    // The device, fetched from the delegate at the first request.
    std::shared_ptr<MTLDevice> metalDevice();

    // OXCaptureDataOutputHandlerMetalDelegate.
    std::shared_ptr<MTLDevice> metalDeviceForCaptureDataOutputHandler(OXCaptureDataOutputHandler*) override {
        return metalDevice();
    }
    OXCaptureDataOutputHandlerMetalBlock metalCaptureDataOutputHandlerForCaptureDataOutputHandler(
        OXCaptureDataOutputHandler*) override;

private:
    explicit OXVideoCameraSystemMetal(const std::shared_ptr<OXVideoCameraSystemMetalDelegate>& delegate)
        : _delegate(delegate) {}

    const std::weak_ptr<OXVideoCameraSystemMetalDelegate> _delegate;
    std::weak_ptr<OXVideoCameraSystemMetal> _self;
    std::shared_ptr<OXCameraFrameRendererMetal> _cameraFrameRenderer;
    std::shared_ptr<OXCaptureDataOutputHandlerMetal> _captureDataOutputHandler;

    // The device, the prepared camera's capture manager (weak, as the camera is) and the
    // renderer's and handler's work, under _mutex.
    std::recursive_mutex _mutex;
    std::weak_ptr<MTLDevice> _metalDevice;
    std::weak_ptr<OXCaptureManager> _captureManager;
};
