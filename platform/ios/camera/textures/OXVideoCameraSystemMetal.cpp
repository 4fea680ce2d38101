/*
 * Drives the Metal camera pipeline. Every sample goes through the Metal data output handler, whose
 * block copies it with the camera-frame renderer on the delegate's command queue. Prepare sets up
 * the handler's cache and starts rendering at the camera's video size, and stop tears both down.
 * All entry points and the block take one recursive mutex; the block locks it again on the thread
 * that already holds it inside processImageBuffer.
 */
#include "platform/ios/camera/textures/OXVideoCameraSystemMetal.h"

#include "platform/compat/foundation/message.h"
#include "platform/ios/camera/capture/OXVideoCamera.h"

std::shared_ptr<OXVideoCameraSystemMetal> OXVideoCameraSystemMetal::initWithDelegate(
    const std::shared_ptr<OXVideoCameraSystemMetalDelegate>& delegate) {
    std::shared_ptr<OXVideoCameraSystemMetal> system(new OXVideoCameraSystemMetal(delegate));
    // Set before the handler is made, so the block handed out later can hold the system weakly
    // without keeping it alive.
    system->_self = system;
    // Asked of the delegate directly here, not through metalDevice, whose weak cache is filled on
    // its own first call.
    const std::shared_ptr<MTLDevice> device = ovrix::compat::message(
        delegate, [&system](OXVideoCameraSystemMetalDelegate& d) { return d.metalDeviceForVideoCameraSystem(system.get()); });
    system->_cameraFrameRenderer = OXCameraFrameRendererMetal::initWithMetalDevice(device);
    system->_captureDataOutputHandler = OXCaptureDataOutputHandlerMetal::initWithDelegate(system);
    return system;
}

void OXVideoCameraSystemMetal::videoCameraDidPrepareCapturing(OXVideoCamera* videoCamera) {
    const std::lock_guard<std::recursive_mutex> lock(_mutex);
    _captureManager = videoCamera ? videoCamera->captureManager() : nullptr;
    _captureDataOutputHandler->setupDataOutputTextureCache();
    // The handler's cache is set up even without a camera; rendering starts only with a camera and
    // a successful setup for its video size.
    if (videoCamera && _cameraFrameRenderer->setupRenderingForSize(videoCamera->videoSize())) {
        _cameraFrameRenderer->startCameraFrameRendering();
    }
}

void OXVideoCameraSystemMetal::videoCameraDidOutputNextCameraImageBuffer(const CVPixelBufferRef& imageBuffer,
                                                                         int64_t frameId, CMTime) {
    const std::lock_guard<std::recursive_mutex> lock(_mutex);
    _captureDataOutputHandler->processImageBuffer(imageBuffer, frameId);
}

void OXVideoCameraSystemMetal::videoCameraWillStopCapturing(OXVideoCamera*) {
    const std::lock_guard<std::recursive_mutex> lock(_mutex);
    // Runs under the same lock as samples, so no sample can fall between stopping, destroying the
    // cache and taking rendering down.
    _cameraFrameRenderer->stopCameraFrameRendering();
    _captureDataOutputHandler->destroyDataOutputTextureCache();
    _cameraFrameRenderer->takeDownRendering();
}

std::shared_ptr<MTLDevice> OXVideoCameraSystemMetal::metalDevice() {
    const std::lock_guard<std::recursive_mutex> lock(_mutex);
    // Cached weakly: once every other owner drops the device, the next call asks the delegate
    // again.
    std::shared_ptr<MTLDevice> device = _metalDevice.lock();
    if (!device) {
        device = ovrix::compat::message(
            _delegate, [this](OXVideoCameraSystemMetalDelegate& d) { return d.metalDeviceForVideoCameraSystem(this); });
        _metalDevice = device;
    }
    return device;
}

OXCaptureDataOutputHandlerMetalBlock OXVideoCameraSystemMetal::metalCaptureDataOutputHandlerForCaptureDataOutputHandler(
    OXCaptureDataOutputHandler*) {
    // Called by the handler from processImageBuffer, under the system's lock.
    return [weakSelf = _self](std::int64_t frameId, const std::shared_ptr<MTLTexture>& luma,
                              const std::shared_ptr<MTLTexture>& chroma) {
        const std::shared_ptr<OXVideoCameraSystemMetal> system = weakSelf.lock();
        if (!system) {
            return;
        }
        const std::lock_guard<std::recursive_mutex> lock(system->_mutex);
        // A sample is dropped unless the renderer is set up and the prepared camera's capture
        // manager is still alive with its session running.
        if (!system->_cameraFrameRenderer->isCameraFrameRenderingSetup()) {
            return;
        }
        const std::shared_ptr<OXCaptureManager> captureManager = system->_captureManager.lock();
        if (!captureManager || !captureManager->isCaptureSessionRunning()) {
            return;
        }
        // The queue is fetched for each sample instead of being stored.
        const std::shared_ptr<MTLCommandQueue> queue = ovrix::compat::message(
            system->_delegate,
            [&system](OXVideoCameraSystemMetalDelegate& d) { return d.commandQueueForVideoCameraSystem(system.get()); });
        system->_cameraFrameRenderer->renderCameraFrameForLumaTexture(luma, chroma, frameId, queue);
    };
}
