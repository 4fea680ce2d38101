#pragma once

// The video camera: the capture object the camera module drives. It owns the capture device and
// the capture manager and is the delegate of both; it runs start, stop, restart and the hand-off
// of every sample one at a time on its lifecycle queue "com.ovrix.camera_lifecycle_queue"; it
// tells the rendering system's video camera system every step of capture; and it hands every
// sample on with its pixel buffer locked for reading, first to the video camera system (the
// texture upload), then to its delegate (the camera frame for the SDK core), unlocking it after
// both. Start and stop finish asynchronously: their handlers run when the session has started or
// stopped (on the capture queue), unless handler invocation was cancelled.
//
// Threads: start, stop and restart come from the SDK's and the app's threads and wait for the
// lifecycle queue; asked for on that queue itself (a frame consumer stopping the camera from
// inside the hand-off) they run at once. The capture queue waits for the lifecycle queue in
// every hand-off and size report, never the other way round. The flags the two queues share are
// atomic; the handlers and the video size are kept under a lock of the camera's own.

#include "platform/compat/avfoundation/AVCaptureConnection.h"
#include "platform/compat/coregraphics/CGGeometry.h"
#include "platform/compat/coremedia/CMSampleBuffer.h"
#include "platform/compat/dispatch/queue.h"
#include "platform/compat/foundation/NSError.h"
#include "platform/compat/foundation/NSObject.h"
#include "platform/ios/OXACSGCDQueueManager.h"
#include "platform/ios/camera/capture/OXCaptureDevice.h"
#include "platform/ios/camera/capture/OXCaptureDeviceDelegate.h"
#include "platform/ios/camera/capture/OXCaptureManager.h"
#include "platform/ios/camera/capture/OXCaptureManagerDelegate.h"
#include "platform/ios/camera/capture/OXVideoCameraDelegate.h"
#include "platform/ios/camera/capture/OXVideoCameraSystem.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

class OXVideoCamera : public virtual NSObject, public OXCaptureDeviceDelegate, public OXCaptureManagerDelegate {
public:
    // The identifier of the lifecycle queue in the queue registry.
    static constexpr char kLifecycleQueueIdentifier[] = "com.ovrix.camera_lifecycle_queue";

    // initWithSystem:gcdQueueManager:delegate: keeps the system, the registry and the delegate
    // weakly, makes the capture device and the capture manager (each with a weak reference to the
    // camera), takes the system's renderer and data output handler, and makes the lifecycle queue
    // in the registry. A nil registry throws std::invalid_argument (there would be no queues).
    static std::shared_ptr<OXVideoCamera> initWithSystem(const std::shared_ptr<OXVideoCameraSystem>& system,
                                                         const std::shared_ptr<OXACSGCDQueueManager>& gcdQueueManager,
                                                         std::weak_ptr<OXVideoCameraDelegate> delegate);
    // Removes the lifecycle queue from the registry.
    ~OXVideoCamera() override;

    // startCapturing: keeps `handler` as the started handler (also when the start is refused),
    // prepares a new session and attaches the camera; YES when the session's start was asked for.
    // NO while a start or stop runs on the capture queue, or when the camera cannot be attached.
    bool startCapturing(std::function<void()> handler);
    // stopCapturing: keeps `handler` as the stopped handler; it runs once the session reports
    // did-stop, which it does also when it was not running.
    void stopCapturing(std::function<void()> handler);
    // Stops and starts again in one step on the lifecycle queue without calling the current
    // handlers, which are in place again once the restart's did-stop and did-start have come.
    // Nothing when not running.
    void restartCapturing();
    bool isCapturingRunning() const;
    // cancelAsycCompletionHandlerInvocation: from now on did-start and did-stop call no handler.
    void cancelAsycCompletionHandlerInvocation();
    void prepareCapturing() {}
    void teardownCapturing() {}
    // When capture runs: a stop and a start, both without handlers.
    void captureDeviceDidChangeRuntimeRelevantValue(OXCaptureDevice* captureDevice);

    bool isVideoCameraRunning() const { return _isVideoCameraRunning.load(); }
    bool isCaptureSessionStarting() const { return _isCaptureSessionStarting.load(); }
    bool isCaptureSessionStopping() const { return _isCaptureSessionStopping.load(); }
    bool allowedToInvokeAsyncCompletionHandler() const { return _allowedToInvokeAsyncCompletionHandler.load(); }
    std::weak_ptr<OXVideoCameraDelegate> delegate() const { return _delegate; }
    std::weak_ptr<OXACSGCDQueueManager> gcdQueueManager() const { return _gcdQueueManager; }
    const std::shared_ptr<OXCaptureDevice>& captureDevice() const { return _captureDevice; }
    const std::shared_ptr<OXCaptureManager>& captureManager() const { return _captureManager; }
    std::shared_ptr<OXVideoCameraSystem> videoCameraSystem() const { return _videoCameraSystem.lock(); }
    const std::shared_ptr<OXCameraFrameRenderer>& cameraFrameRenderer() const { return _cameraFrameRenderer; }
    const std::shared_ptr<OXCaptureDataOutputHandler>& captureDataOutputHandler() const {
        return _captureDataOutputHandler;
    }
    std::function<void()> videoCameraIsStartedHandler() const;
    std::function<void()> videoCameraIsStoppedHandler() const;
    const dispatch_queue_t& lifecycleSynchronizationQueue() const { return _lifecycleSynchronizationQueue; }
    // The pixel-buffer size the current run reported.
    CGSize videoSize() const;

    // OXCaptureDeviceDelegate: nothing.
    void captureDevice(OXCaptureDevice* captureDevice, const NSError& error) override;

    // OXCaptureManagerDelegate.
    void captureManager(OXCaptureManager* captureManager, CGSize bufferSize) override;
    void captureManager(OXCaptureManager* captureManager, const CMSampleBufferRef& sampleBuffer,
                        const std::shared_ptr<AVCaptureConnection>& connection, int64_t frameId) override;
    void captureManagerWillStart(OXCaptureManager* captureManager) override;
    void captureManagerDidStart(OXCaptureManager* captureManager) override;
    void captureManagerWillStop(OXCaptureManager* captureManager) override;
    void captureManagerDidStop(OXCaptureManager* captureManager) override;
    void captureManager(OXCaptureManager* captureManager, const NSError& error) override;

private:
    OXVideoCamera(const std::shared_ptr<OXVideoCameraSystem>& system,
                  const std::shared_ptr<OXACSGCDQueueManager>& gcdQueueManager,
                  std::weak_ptr<OXVideoCameraDelegate> delegate);

    // Runs `work` on the lifecycle queue and waits for it; at once when the caller already runs
    // there. Allocates nothing.
    template <typename Work>
    void performOnLifecycleQueue(Work&& work);
    // The lifecycle halves of stop and start; on the lifecycle queue.
    void stopOnLifecycleQueue();
    bool startOnLifecycleQueue();
    // On the lifecycle queue, the capture queue waiting.
    void handOff(const CMSampleBufferRef& sampleBuffer, int64_t frameId);
    void setStartedHandler(std::function<void()> handler);
    void setStoppedHandler(std::function<void()> handler);

    std::weak_ptr<OXVideoCamera> _self;
    std::atomic<bool> _isVideoCameraRunning{false};
    std::atomic<bool> _isCaptureSessionStarting{false};
    std::atomic<bool> _isCaptureSessionStopping{false};
    std::atomic<bool> _allowedToInvokeAsyncCompletionHandler{true};
    const std::weak_ptr<OXVideoCameraDelegate> _delegate;
    const std::weak_ptr<OXACSGCDQueueManager> _gcdQueueManager;
    const std::weak_ptr<OXVideoCameraSystem> _videoCameraSystem;
    std::shared_ptr<OXCaptureDevice> _captureDevice;
    std::shared_ptr<OXCaptureManager> _captureManager;
    std::shared_ptr<OXCameraFrameRenderer> _cameraFrameRenderer;
    std::shared_ptr<OXCaptureDataOutputHandler> _captureDataOutputHandler;
    dispatch_queue_t _lifecycleSynchronizationQueue;

    // The handlers and the video size, under _stateMutex (never held while a handler runs).
    mutable std::mutex _stateMutex;
    std::function<void()> _videoCameraIsStartedHandler;
    std::function<void()> _videoCameraIsStoppedHandler;
    CGSize _videoSize;
};
