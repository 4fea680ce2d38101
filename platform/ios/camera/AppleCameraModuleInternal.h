#pragma once

#include "common/camera/CameraFrame.h"
#include "common/camera/CameraFramePlane.h"
#include "common/camera/ColorCameraFrameMetadata.h"
#include "common/core/Error.h"
#include "platform/ios/AppleSystemResourceManager.h"
#include "platform/ios/camera/OXVideoCameraDelegateConnector.h"
#include "platform/ios/camera/capture/OXVideoCamera.h"
#include "platform/ios/camera/capture/OXVideoCameraSystem.h"
#include "platform/ios/camera/textures/OXCameraFrame.h"
#include "sdk/runtime/support/CallGate.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ovrix::apple {

// The bridge between the video camera and the SDK core: it owns the video camera (as its
// delegate, through a connector), turns the run's buffer size into the frames' colour metadata
// and every sample into a camera frame whose planes point into the locked pixel buffer, and hands
// it to the frame notifier. It also starts and stops the camera with completions, keeps the
// platform's lifecycle handlers, and forwards the frames of camera-frame input plug-ins the same
// way.
//
// Threads: the size report and the samples arrive on the camera lifecycle queue, one at a time;
// completions and lifecycle handlers run on the capture queue; the setters come from any thread.
// The notifier and handlers are kept under a lock of the module's own, never held while one runs.
// Everything the video camera calls back (its delegate's blocks, the start and stop handlers)
// enters through the module's call gate: the destructor closes it, so it returns only once such a
// call running on another thread has left the module, and later ones find nothing to run.
// Completions and lifecycle handlers are called after their call has left the gate: the module's
// destruction never waits for them.
class AppleCameraModuleInternal {
public:
    using CameraFrameNotifier = std::function<void(const sdk::CameraFrame&)>;
    using ErrorHandler = std::function<void(const sdk::Error&)>;

    AppleCameraModuleInternal(AppleSystemResourceManager& resourceManager,
                              std::shared_ptr<OXVideoCameraSystem> videoCameraSystem);
    // Closes the call gate, then cancels the camera's pending completions.
    virtual ~AppleCameraModuleInternal();
    AppleCameraModuleInternal(const AppleCameraModuleInternal&) = delete;
    AppleCameraModuleInternal& operator=(const AppleCameraModuleInternal&) = delete;

    void setup() { _videoCamera->prepareCapturing(); }
    // Starts the camera; `completion(true)` once the session runs, `completion(false)` at once when
    // the camera cannot start (each only while asynchronous handlers are allowed, and at most
    // once); then the started handler when it runs.
    void start(std::function<void(bool)> completion);
    // Stops the camera; `completion(true)` once the session stopped (while allowed), then the
    // stopped handler.
    void stop(std::function<void(bool)> completion);
    void teardown() { _videoCamera->teardownCapturing(); }

    // Replaces each handler that is not empty.
    void setExternalLifecycleHandlers(std::function<void()> started, std::function<void()> stopped,
                                      ErrorHandler error);
    // From now on start and stop completions are not called (the lifecycle handlers still are).
    void forceAsyncCompletionHandlersCancellation() { _asyncHandlersAllowed = false; }
    // Undoes the cancellation.
    void enableAsyncCompletionHandlers() { _asyncHandlersAllowed = true; }
    bool asyncCompletionHandlersAllowed() const { return _asyncHandlersAllowed; }

    // `work` runs on the lifecycle queue with the camera's next sample, before that sample becomes
    // a frame, and again with each later sample until it answers that it is done. A sample can
    // still arrive while the capture stops, when the camera cannot do what the work asks of it.
    // A later call replaces work still waiting.
    void performAtNextSample(std::function<bool()> work);

    void setCameraFrameNotifier(CameraFrameNotifier notifier);
    // Calls the notifier with the frame, synchronously (nothing when none is set).
    void forwardExternalCameraFrame(const sdk::CameraFrame& frame);

    // The storage's texture frame of that id, or nil.
    std::shared_ptr<OXCameraFrame> getCameraFrameForId(long frameId) const;
    const std::shared_ptr<OXVideoCamera>& getInternalVideoCamera() const { return _videoCamera; }
    ErrorHandler getExternalErrorHandler() const;

protected:
    // The gate of every call the video camera makes into this module (and the derived one's
    // answers): a derived module's destructor closes it first, before its own part goes.
    const std::shared_ptr<universal_sdk::CallGate>& callGate() const { return _callGate; }
    // Calls its completion at most once, whichever of a start's refusal and the session's start
    // comes first.
    class OnceCompletion {
    public:
        explicit OnceCompletion(std::function<void(bool)> completion) : _completion(std::move(completion)) {}
        void operator()(bool result);

    private:
        const std::function<void(bool)> _completion;
        std::atomic<bool> _called{false};
    };
    // Asks the video camera to start: `completion(true)` once the session runs (while allowed),
    // then the started handler. False when the camera refused at once; reporting that is the
    // caller's.
    bool requestStart(const std::shared_ptr<OnceCompletion>& completion);

private:
    // On the lifecycle queue.
    void configure(CGSize size);
    void update(std::int64_t frameId, const CVPixelBufferRef& pixelBuffer, std::int64_t timestamp);
    void reportRuntimeError(const NSError& error);
    void notify(const sdk::CameraFrame& frame);

    // The run's description and the plane list, used only on the lifecycle queue.
    std::string _deviceName = "Unknown";
    long _deviceId = -1;
    sdk::ColorCameraFrameMetadata _colorMetadata;
    std::vector<sdk::CameraFramePlane> _planes;

    const std::shared_ptr<universal_sdk::CallGate> _callGate = std::make_shared<universal_sdk::CallGate>();

    mutable std::mutex _handlersMutex;
    std::shared_ptr<const CameraFrameNotifier> _cameraFrameNotifier;
    std::function<void()> _startedHandler;
    std::function<void()> _stoppedHandler;
    ErrorHandler _errorHandler;
    // Under _handlersMutex; the flag says whether there is work, so a sample without any costs no
    // lock.
    std::function<bool()> _atNextSample;
    std::atomic<bool> _workAtNextSample{false};

    std::shared_ptr<OXVideoCameraDelegateConnector> _connector;
    std::shared_ptr<OXVideoCameraSystem> _videoCameraSystem;
    std::shared_ptr<OXVideoCamera> _videoCamera;
    // Written by the thread that tears the module down, read on the capture queue.
    std::atomic<bool> _asyncHandlersAllowed{true};
};

}  // namespace ovrix::apple
