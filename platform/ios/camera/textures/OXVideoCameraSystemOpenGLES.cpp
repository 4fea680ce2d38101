/*
 * Runs the OpenGL ES camera pipeline in a camera context taken from the delegate at each start.
 * Start stores the context and capture manager and sets the flag. Prepare builds the handler's
 * texture cache and the renderer. Samples go through the handler, whose block copies them with the
 * renderer. Stop tears everything down and clears the state. Each step checks the flag and makes
 * the context current for its GL work. The mutex is recursive because the renderer and handler
 * call back into this system, for the context or through the block, while the lock is held.
 */
#include "platform/ios/camera/textures/OXVideoCameraSystemOpenGLES.h"

#include "platform/compat/foundation/message.h"
#include "platform/ios/camera/capture/OXVideoCamera.h"
#include "platform/ios/rendering/gles/CurrentEAGLContextHandler.h"

#include <optional>

using ovrix::apple::CurrentEAGLContextHandler;

std::shared_ptr<OXVideoCameraSystemOpenGLES> OXVideoCameraSystemOpenGLES::initWithDelegate(
    const std::shared_ptr<OXVideoCameraSystemOpenGLESDelegate>& delegate) {
    std::shared_ptr<OXVideoCameraSystemOpenGLES> system(new OXVideoCameraSystemOpenGLES(delegate));
    // Set before the renderer and handler are made, so the data block can capture the system
    // weakly.
    system->_self = system;
    system->_cameraFrameRenderer = OXCameraFrameRendererOpenGLES::initWithDelegate(system);
    system->_captureDataOutputHandler = OXCaptureDataOutputHandlerOpenGLES::initWithDelegate(system);
    return system;
}

void OXVideoCameraSystemOpenGLES::videoCameraWillStartCapturing(OXVideoCamera* videoCamera) {
    // The context comes first: a delegate that has none raises, leaving the system as it was.
    std::shared_ptr<EAGLContext> context = ovrix::compat::message(
        _delegate, [this](OXVideoCameraSystemOpenGLESDelegate& d) { return d.eaglContextForVideoCameraSystem(this); });
    const std::lock_guard<std::recursive_mutex> lock(_mutex);
    // Held strongly until stop, unlike the Metal system's weak reference, and released there.
    _captureManager = videoCamera ? videoCamera->captureManager() : nullptr;
    _videoCameraSystemContext = std::move(context);
    _initialized = true;
}

void OXVideoCameraSystemOpenGLES::videoCameraDidPrepareCapturing(OXVideoCamera* videoCamera) {
    const std::lock_guard<std::recursive_mutex> lock(_mutex);
    // Before a start or after a stop there is no context, so prepare does nothing; without a
    // camera there is no video size to set up for.
    if (!_initialized || !videoCamera) {
        return;
    }
    const CurrentEAGLContextHandler current(_videoCameraSystemContext, false);
    // The cache is always set up here; the renderer starts only if its setup for the camera's
    // video size succeeds.
    _captureDataOutputHandler->setupDataOutputTextureCache();
    if (_cameraFrameRenderer->setupRenderingForSize(videoCamera->videoSize())) {
        _cameraFrameRenderer->startCameraFrameRendering();
    }
}

void OXVideoCameraSystemOpenGLES::videoCameraDidOutputNextCameraImageBuffer(const CVPixelBufferRef& imageBuffer,
                                                                            int64_t frameId, CMTime) {
    const std::lock_guard<std::recursive_mutex> lock(_mutex);
    if (!_initialized) {
        return;
    }
    const CurrentEAGLContextHandler current(_videoCameraSystemContext, false);
    _captureDataOutputHandler->processImageBuffer(imageBuffer, frameId);
}

void OXVideoCameraSystemOpenGLES::videoCameraWillStopCapturing(OXVideoCamera*) {
    const std::lock_guard<std::recursive_mutex> lock(_mutex);
    // Teardown needs the context, so it runs only when initialised; the resets below run either
    // way, so a stop without a start still leaves the system cleared.
    if (_initialized) {
        const CurrentEAGLContextHandler current(_videoCameraSystemContext, false);
        // Rendering stops before the cache is destroyed, and the renderer is taken down last, all
        // with the camera context current.
        _cameraFrameRenderer->stopCameraFrameRendering();
        _captureDataOutputHandler->destroyDataOutputTextureCache();
        _cameraFrameRenderer->takeDownRendering();
    }
    _initialized = false;
    _videoCameraSystemContext.reset();
    _captureManager.reset();
}

void OXVideoCameraSystemOpenGLES::setupOpenGLESResources() {
    const std::lock_guard<std::recursive_mutex> lock(_mutex);
    if (!_initialized) {
        return;
    }
    const CurrentEAGLContextHandler current(_videoCameraSystemContext, false);
    _cameraFrameRenderer->setupOpenGLESResources();
    // The handler's setup fetches the context and the block from this system again and rebuilds
    // the cache.
    _captureDataOutputHandler->setupOpenGLESResources();
}

void OXVideoCameraSystemOpenGLES::releaseOpenGLESResources() {
    const std::lock_guard<std::recursive_mutex> lock(_mutex);
    if (!_initialized) {
        return;
    }
    const CurrentEAGLContextHandler current(_videoCameraSystemContext, false);
    _cameraFrameRenderer->releaseOpenGLESResources();
    _captureDataOutputHandler->releaseOpenGLESResources();
}

std::shared_ptr<EAGLContext> OXVideoCameraSystemOpenGLES::videoCameraSystemContext() const {
    const std::lock_guard<std::recursive_mutex> lock(_mutex);
    // Returned as a copy under the lock; null before a start or after a stop.
    return _videoCameraSystemContext;
}

std::shared_ptr<EAGLContext> OXVideoCameraSystemOpenGLES::eaglContextForCaptureDataOutputHandler(
    OXCaptureDataOutputHandler*) {
    return videoCameraSystemContext();
}

std::shared_ptr<EAGLContext> OXVideoCameraSystemOpenGLES::eaglContextForCameraFrameRenderer(
    OXCameraFrameRendererOpenGLES*) {
    return videoCameraSystemContext();
}

std::shared_ptr<OXOpenGLESExtensionManager> OXVideoCameraSystemOpenGLES::openGLESExtensionManagerForCameraFrameRenderer(
    OXCameraFrameRendererOpenGLES*) {
    // Forwarded to the delegate on every call, with nothing cached.
    return ovrix::compat::message(_delegate, [this](OXVideoCameraSystemOpenGLESDelegate& d) {
        return d.openGLESExtensionManagerForVideoCameraSystem(this);
    });
}

OXCaptureDataOutputHandlerOpenGLESBlock OXVideoCameraSystemOpenGLES::openGLESCaptureDataOutputHandlerForCaptureDataOutputHandler(
    OXCaptureDataOutputHandler*) {
    // Called by the handler from processImageBuffer, under the system's lock.
    return [weakSelf = _self](std::int64_t frameId, const CVOpenGLESTextureRef& luma, const CVOpenGLESTextureRef& chroma) {
        const std::shared_ptr<OXVideoCameraSystemOpenGLES> system = weakSelf.lock();
        if (!system) {
            return;
        }
        const std::lock_guard<std::recursive_mutex> lock(system->_mutex);
        // Dropped unless the renderer is set up and the started camera's session is running. The
        // textures are valid only during this call, so only their GL names are passed on.
        if (!system->_cameraFrameRenderer->isCameraFrameRenderingSetup() || !system->_captureManager ||
            !system->_captureManager->isCaptureSessionRunning()) {
            return;
        }
        system->_cameraFrameRenderer->renderCameraFrameForLumaTexture(CVOpenGLESTextureGetName(luma),
                                                                      CVOpenGLESTextureGetName(chroma), frameId);
    };
}
