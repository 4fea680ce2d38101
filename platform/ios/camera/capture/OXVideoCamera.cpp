/*
 * Drives a capture session through a capture manager and a capture device, both made at creation
 * with the camera as their weak delegate. Start, stop and restart funnel into
 * startOnLifecycleQueue and stopOnLifecycleQueue, which run synchronously on the lifecycle queue.
 * The session's will and did callbacks set and clear the starting and stopping flags and call the
 * stored handlers. Each sample the capture manager delivers is handed, also through the lifecycle
 * queue, first to the video camera system and then to the delegate while its pixel buffer stays
 * locked for reading.
 */
#include "platform/ios/camera/capture/OXVideoCamera.h"

#include "platform/compat/corevideo/CVPixelBuffer.h"
#include "platform/compat/foundation/message.h"

#include <stdexcept>
#include <utility>

using ovrix::compat::message;

OXVideoCamera::OXVideoCamera(const std::shared_ptr<OXVideoCameraSystem>& system,
                             const std::shared_ptr<OXACSGCDQueueManager>& gcdQueueManager,
                             std::weak_ptr<OXVideoCameraDelegate> delegate)
    : _delegate(std::move(delegate)), _gcdQueueManager(gcdQueueManager), _videoCameraSystem(system) {}

// The device and manager need weak references to the camera, so the camera must already be owned
// by a shared_ptr. That is why construction happens here and not in the constructor, and why _self
// is filled first for later handlers to capture.
std::shared_ptr<OXVideoCamera> OXVideoCamera::initWithSystem(const std::shared_ptr<OXVideoCameraSystem>& system,
                                                             const std::shared_ptr<OXACSGCDQueueManager>& gcdQueueManager,
                                                             std::weak_ptr<OXVideoCameraDelegate> delegate) {
    if (!gcdQueueManager) {
        throw std::invalid_argument("OXVideoCamera needs the queue registry: its queues are made there");
    }
    std::shared_ptr<OXVideoCamera> camera(new OXVideoCamera(system, gcdQueueManager, std::move(delegate)));
    camera->_self = camera;
    camera->_captureDevice = std::make_shared<OXCaptureDevice>(std::weak_ptr<OXCaptureDeviceDelegate>(camera));
    camera->_captureManager =
        OXCaptureManager::initWithGCDQueueManager(gcdQueueManager, 0, std::weak_ptr<OXCaptureManagerDelegate>(camera));
    // With a nil system the renderer and the data output handler stay empty, and the system is
    // reached only through its weak pointer.
    if (system) {
        camera->_cameraFrameRenderer = system->cameraFrameRenderer();
        camera->_captureDataOutputHandler = system->captureDataOutputHandler();
    }
    camera->_lifecycleSynchronizationQueue = gcdQueueManager->createQueueWithIdentifier(kLifecycleQueueIdentifier);
    return camera;
}

OXVideoCamera::~OXVideoCamera() {
    // The registry is held weakly, so the removal goes through message on that weak reference.
    message(_gcdQueueManager, [](OXACSGCDQueueManager& queues) { queues.removeQueueWithIdentifier(kLifecycleQueueIdentifier); });
}

template <typename Work>
void OXVideoCamera::performOnLifecycleQueue(Work&& work) {
    // Calling dispatch_sync onto the queue that is already running would wait on itself, so the
    // work runs inline here. This lets a frame consumer stop the camera from inside handOff.
    if (ovrix::compat::isCurrentQueue(_lifecycleSynchronizationQueue)) {
        work();
        return;
    }
    // One reference: the block is stored without allocating.
    const dispatch_block_t block = [&work] { work(); };
    // dispatch_sync returns only after work has run, which keeps the by-reference capture of work
    // valid.
    dispatch_sync(_lifecycleSynchronizationQueue, block);
}

bool OXVideoCamera::startCapturing(std::function<void()> handler) {
    // The running flag is cleared before any check, so a refused start also leaves the camera
    // marked not running.
    _isVideoCameraRunning = false;
    setStartedHandler(std::move(handler));
    // These flags are set by the capture manager's will-callbacks and cleared by its
    // did-callbacks. A session still in transition on the capture queue therefore refuses the new
    // start.
    if (_isCaptureSessionStarting.load() || _isCaptureSessionStopping.load()) {
        return false;
    }
    bool started = false;
    // The call waits for the lambda, so reading started after it sees the value written inside.
    performOnLifecycleQueue([this, &started] { started = startOnLifecycleQueue(); });
    return started;
}

void OXVideoCamera::stopCapturing(std::function<void()> handler) {
    if (_isCaptureSessionStarting.load() && _isCaptureSessionStopping.load()) {
        return;
    }
    // handler is captured by reference and moved inside the lambda; this is valid because
    // performOnLifecycleQueue waits for the lambda to finish.
    performOnLifecycleQueue([this, &handler] {
        _isVideoCameraRunning = false;
        setStoppedHandler(std::move(handler));
        stopOnLifecycleQueue();
    });
}

void OXVideoCamera::restartCapturing() {
    if (!_isVideoCameraRunning.load() || (_isCaptureSessionStarting.load() && _isCaptureSessionStopping.load())) {
        return;
    }
    performOnLifecycleQueue([this] {
        // A stop that reached the queue first stands: restarting would start the camera again.
        if (!_isVideoCameraRunning.load()) {
            return;
        }
        // The restart's own did-stop and did-start put the caller's handlers back instead of
        // calling them.
        const std::weak_ptr<OXVideoCamera> weakSelf = _self;
        // The wrappers capture weakSelf, not the camera, so a stored handler never keeps the
        // camera alive.
        setStartedHandler([weakSelf, started = videoCameraIsStartedHandler()] {
            message(weakSelf, [&started](OXVideoCamera& camera) { camera.setStartedHandler(started); });
        });
        setStoppedHandler([weakSelf, stopped = videoCameraIsStoppedHandler()] {
            message(weakSelf, [&stopped](OXVideoCamera& camera) { camera.setStoppedHandler(stopped); });
        });
        // Clearing the flag before the stop makes handOff drop frames that arrive during the
        // restart. startOnLifecycleQueue sets the flag again from its own result.
        _isVideoCameraRunning = false;
        stopOnLifecycleQueue();
        startOnLifecycleQueue();
    });
}

void OXVideoCamera::stopOnLifecycleQueue() {
    // The system hears will-stop before the session is stopped and torn down.
    message(_videoCameraSystem, [this](OXVideoCameraSystem& system) { system.videoCameraWillStopCapturing(this); });
    _captureManager->stopCaptureSession();
    _captureManager->teardownCaptureSession();
}

bool OXVideoCamera::startOnLifecycleQueue() {
    message(_videoCameraSystem, [this](OXVideoCameraSystem& system) { system.videoCameraWillStartCapturing(this); });
    // Every stop tears the session down, so each start prepares a fresh one.
    _captureManager->prepareCaptureSession();
    const std::shared_ptr<OXCaptureDevice> device = _captureDevice;
    // The callback holds its own shared_ptr to the device, so the device stays alive for as long
    // as the manager keeps the callback.
    const bool started =
        _captureManager->startCaptureSessionWithCaptureDevice(device, [device] { device->applyRuntimeParameter(); });
    // The flag follows whether the start was requested, not whether did-start has arrived; handOff
    // relies on it to accept frames.
    _isVideoCameraRunning = started;
    return started;
}

bool OXVideoCamera::isCapturingRunning() const {
    return _captureManager->isCaptureSessionRunning();
}

void OXVideoCamera::cancelAsycCompletionHandlerInvocation() {
    // Only the handler calls stop. did-start and did-stop still update the flags and tell the
    // system.
    _allowedToInvokeAsyncCompletionHandler = false;
}

void OXVideoCamera::captureDeviceDidChangeRuntimeRelevantValue(OXCaptureDevice* /*captureDevice*/) {
    // Both calls go through the public methods, so each waits on the lifecycle queue. Passing
    // nullptr replaces any handlers the app had set.
    if (isCapturingRunning()) {
        stopCapturing(nullptr);
        startCapturing(nullptr);
    }
}

std::function<void()> OXVideoCamera::videoCameraIsStartedHandler() const {
    std::lock_guard<std::mutex> lock(_stateMutex);
    return _videoCameraIsStartedHandler;
}

std::function<void()> OXVideoCamera::videoCameraIsStoppedHandler() const {
    std::lock_guard<std::mutex> lock(_stateMutex);
    return _videoCameraIsStoppedHandler;
}

void OXVideoCamera::setStartedHandler(std::function<void()> handler) {
    std::lock_guard<std::mutex> lock(_stateMutex);
    // The replaced handler goes after the lock: its captures may be anything.
    _videoCameraIsStartedHandler.swap(handler);
}

void OXVideoCamera::setStoppedHandler(std::function<void()> handler) {
    std::lock_guard<std::mutex> lock(_stateMutex);
    _videoCameraIsStoppedHandler.swap(handler);
}

CGSize OXVideoCamera::videoSize() const {
    std::lock_guard<std::mutex> lock(_stateMutex);
    return _videoSize;
}

// Device errors are not acted on.
void OXVideoCamera::captureDevice(OXCaptureDevice* /*captureDevice*/, const NSError& /*error*/) {}

void OXVideoCamera::captureManager(OXCaptureManager* /*captureManager*/, CGSize bufferSize) {
    // The size is stored under the lock before the system and the delegate are told, so a
    // videoSize() call made from them sees the new value.
    performOnLifecycleQueue([this, bufferSize] {
        {
            std::lock_guard<std::mutex> lock(_stateMutex);
            _videoSize = bufferSize;
        }
        message(_videoCameraSystem, [this](OXVideoCameraSystem& system) { system.videoCameraDidPrepareCapturing(this); });
        message(_delegate, [this, bufferSize](OXVideoCameraDelegate& d) { d.videoCamera(this, bufferSize); });
    });
}

void OXVideoCamera::captureManager(OXCaptureManager* /*captureManager*/, const CMSampleBufferRef& sampleBuffer,
                                   const std::shared_ptr<AVCaptureConnection>& /*connection*/, int64_t frameId) {
    // Capturing sampleBuffer by reference holds because the capture queue waits in
    // performOnLifecycleQueue until handOff returns.
    performOnLifecycleQueue([this, &sampleBuffer, frameId] { handOff(sampleBuffer, frameId); });
}

void OXVideoCamera::handOff(const CMSampleBufferRef& sampleBuffer, int64_t frameId) {
    const CVImageBufferRef imageBuffer = CMSampleBufferGetImageBuffer(sampleBuffer);
    // Frames are dropped before locking when the camera is not running, for example during a
    // restart or after a stop was requested.
    if (!imageBuffer || !_isVideoCameraRunning.load()) {
        return;
    }
    // When the lock fails, the frame is dropped and there is nothing to unlock.
    if (CVPixelBufferLockBaseAddress(imageBuffer, kCVPixelBufferLock_ReadOnly) != kCVReturnSuccess) {
        return;
    }
    // Unlocked after both consumers, also when one of them throws.
    struct Unlock {
        const CVImageBufferRef& buffer;
        ~Unlock() { CVPixelBufferUnlockBaseAddress(buffer, kCVPixelBufferLock_ReadOnly); }
    } unlock{imageBuffer};
    const CMTime presentationTime = CMSampleBufferGetPresentationTimeStamp(sampleBuffer);
    // The system gets the frame first and the delegate second, both while the base address stays
    // locked.
    message(_videoCameraSystem, [&](OXVideoCameraSystem& system) {
        system.videoCameraDidOutputNextCameraImageBuffer(imageBuffer, frameId, presentationTime);
    });
    message(_delegate, [&](OXVideoCameraDelegate& d) { d.videoCamera(this, imageBuffer, frameId, presentationTime); });
}

void OXVideoCamera::captureManagerWillStart(OXCaptureManager* /*captureManager*/) {
    _isCaptureSessionStarting = true;
}

void OXVideoCamera::captureManagerDidStart(OXCaptureManager* /*captureManager*/) {
    // The flag is cleared before the system and the handler are told. A handler that calls
    // startCapturing is then not refused for a start still marked as in progress.
    _isCaptureSessionStarting = false;
    message(_videoCameraSystem, [this](OXVideoCameraSystem& system) { system.videoCameraDidStartCapturing(this); });
    if (_allowedToInvokeAsyncCompletionHandler.load()) {
        // The handler is copied out under _stateMutex and called after the lock is released. A
        // handler that installs a new handler therefore does not lock _stateMutex twice.
        if (const std::function<void()> handler = videoCameraIsStartedHandler()) {
            handler();
        }
    }
}

void OXVideoCamera::captureManagerWillStop(OXCaptureManager* /*captureManager*/) {
    _isCaptureSessionStopping = true;
}

void OXVideoCamera::captureManagerDidStop(OXCaptureManager* /*captureManager*/) {
    // This mirrors did-start: the flag is cleared first, then the system is told, then the copied
    // stopped handler runs outside the lock.
    _isCaptureSessionStopping = false;
    message(_videoCameraSystem, [this](OXVideoCameraSystem& system) { system.videoCameraDidStopCapturing(this); });
    if (_allowedToInvokeAsyncCompletionHandler.load()) {
        if (const std::function<void()> handler = videoCameraIsStoppedHandler()) {
            handler();
        }
    }
}

void OXVideoCamera::captureManager(OXCaptureManager* /*captureManager*/, const NSError& error) {
    // Session errors go only to the delegate, not to the video camera system.
    message(_delegate, [this, &error](OXVideoCameraDelegate& d) { d.videoCamera(this, error); });
}
