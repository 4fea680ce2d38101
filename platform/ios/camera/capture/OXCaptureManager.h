#pragma once

// The capture manager owns the capture session of the built-in camera. Each preparation makes a
// new session with a video data output that delivers '420v' pixel buffers on the capture queue
// "com.ovrix.sdk.camera_capture" (discarding late samples); a start attaches the capture
// device's camera as the session's input, and the session starts and stops on the capture queue.
// Every sample let through gets the next frame id (1 first; ids go on across stops and starts
// for the manager's life) and goes to the delegate; the first sample of every run first reports
// its pixel buffer's size.
//
// Threads: preparation, start and stop are asked for on the video camera's lifecycle queue (the
// camera is attached there); samples, the start and stop blocks and every delegate call but the
// attachment errors run on the capture queue. The gate of the samples and the per-sample step
// are changed on the lifecycle queue and read on the capture queue: they share one atomic word,
// so a stop that comes while a sample passes the gate is never undone by that sample (the next
// run reports its size again). The blocks hold the manager weakly: one that runs after it has
// gone does nothing.

#include "platform/compat/avfoundation/AVCaptureConnection.h"
#include "platform/compat/avfoundation/AVCaptureSession.h"
#include "platform/compat/avfoundation/AVCaptureVideoDataOutput.h"
#include "platform/compat/avfoundation/AVCaptureVideoDataOutputSampleBufferDelegate.h"
#include "platform/compat/coremedia/CMSampleBuffer.h"
#include "platform/compat/dispatch/queue.h"
#include "platform/compat/foundation/NSObjCRuntime.h"
#include "platform/compat/foundation/NSObject.h"
#include "platform/ios/OXACSGCDQueueManager.h"
#include "platform/ios/camera/capture/OXCaptureDevice.h"
#include "platform/ios/camera/capture/OXCaptureManagerDelegate.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

class OXCaptureManager : public virtual NSObject, public AVCaptureVideoDataOutputSampleBufferDelegate {
public:
    // The step the next sample let through takes.
    enum class SampleStep {
        // processInitialSampleBuffer: the first sample of a run.
        InitialSampleBuffer,
        // processRunningSampleBuffer.
        RunningSampleBuffer,
    };

    // initWithGCDQueueManager:captureDataOutputType:delegate: makes the capture queue in the
    // registry. The output type is accepted and not used. A nil registry throws
    // std::invalid_argument (there would be no capture queue).
    static std::shared_ptr<OXCaptureManager> initWithGCDQueueManager(
        const std::shared_ptr<OXACSGCDQueueManager>& gcdQueueManager, NSUInteger captureDataOutputType,
        std::weak_ptr<OXCaptureManagerDelegate> delegate);
    ~OXCaptureManager() override;

    // A new session (the previous one is let go) with its video data output, no input.
    void prepareCaptureSession();
    // Attaches the device's camera, runs `intermediateStartupHandler` (may be empty), opens the
    // gate and asks the capture queue to start the session; NO, doing nothing more, when the
    // camera cannot be attached.
    bool startCaptureSessionWithCaptureDevice(const std::shared_ptr<OXCaptureDevice>& captureDevice,
                                              const std::function<void()>& intermediateStartupHandler);
    bool isCaptureSessionRunning() const;
    // Closes the gate at once (samples still arriving are neither counted nor delivered), asks
    // the capture queue to stop the session (did-stop follows whether it ran or not) and arms the
    // first-sample step again.
    void stopCaptureSession();
    void teardownCaptureSession() {}

    // The video data output's delegate methods, on the capture queue.
    void captureOutputDidOutputSampleBuffer(AVCaptureVideoDataOutput* output, const CMSampleBufferRef& sampleBuffer,
                                            const std::shared_ptr<AVCaptureConnection>& connection) override;
    void captureOutputDidDropSampleBuffer(AVCaptureVideoDataOutput* output, const CMSampleBufferRef& sampleBuffer,
                                          const std::shared_ptr<AVCaptureConnection>& connection) override;

    // prepareNewCaptureSessionWithCaptureDevice: replaces the session's input with one of the
    // device's camera. NO without a camera (silently), and with error 106 or 107 to the delegate
    // when the input cannot be made or added.
    bool prepareNewCaptureSessionWithCaptureDevice(const std::shared_ptr<OXCaptureDevice>& captureDevice);
    // processInitialSampleBuffer:fromConnection: reports the size, then runs the running step.
    void processInitialSampleBuffer(const CMSampleBufferRef& sampleBuffer,
                                    const std::shared_ptr<AVCaptureConnection>& connection);
    // processRunningSampleBuffer:fromConnection: delivers the sample with the current frame id.
    void processRunningSampleBuffer(const CMSampleBufferRef& sampleBuffer,
                                    const std::shared_ptr<AVCaptureConnection>& connection);

    bool isAllowedToProcessFrames() const { return (_sampleGate.load() & kAllowed) != 0; }
    std::weak_ptr<OXCaptureManagerDelegate> delegate() const { return _delegate; }
    // The id of the last sample let through; 0 before the first.
    int64_t frameId() const { return _frameId.load(); }
    std::shared_ptr<AVCaptureSession> captureSession() const;
    const dispatch_queue_t& outputQueue() const { return _outputQueue; }
    SampleStep processOutputSamplerFromConnection() const {
        return (_sampleGate.load() & kFirstSampleArmed) != 0 ? SampleStep::InitialSampleBuffer
                                                             : SampleStep::RunningSampleBuffer;
    }

private:
    // The bits of _sampleGate.
    static constexpr uint32_t kAllowed = 1;
    static constexpr uint32_t kFirstSampleArmed = 2;

    explicit OXCaptureManager(std::weak_ptr<OXCaptureManagerDelegate> delegate);

    // Hands a runtime error of the current session to the delegate on the capture queue.
    void observeRuntimeErrorsOf(const std::shared_ptr<AVCaptureSession>& session);
    void reportError(const NSError& error);

    std::weak_ptr<OXCaptureManager> _self;
    const std::weak_ptr<OXCaptureManagerDelegate> _delegate;
    // isAllowedToProcessFrames (kAllowed) and the per-sample step (kFirstSampleArmed: the
    // first-sample step). A sample takes the first-sample step by clearing its bit while kAllowed
    // is set; a stop clears kAllowed and sets kFirstSampleArmed in one store.
    std::atomic<uint32_t> _sampleGate{kFirstSampleArmed};
    std::atomic<int64_t> _frameId{0};
    dispatch_queue_t _outputQueue;
    // The current session and the observer of its runtime errors, under _sessionMutex: the
    // lifecycle queue replaces them, the capture queue and any caller read the session.
    mutable std::mutex _sessionMutex;
    std::shared_ptr<AVCaptureSession> _captureSession;
    std::shared_ptr<NSObject> _runtimeErrorObserver;
};
