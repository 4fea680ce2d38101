#pragma once

// The script of the device's cameras: which capture devices the discovery finds, with their
// formats, supported modes and features, whether their configuration lock and torch refuse,
// the video authorization status and how the user answers access requests. A host or test
// builds its cameras here; a test that changes the rig resets it.
//
// The capture sessions' half scripts the sessions: inputs and outputs they refuse, the image of
// every sample, delivery in real time or by hand, and runtime errors (defined in
// CaptureRigSessions.cpp).
//
// Any thread.

#include "platform/compat/avfoundation/AVCaptureDevice.h"
#include "platform/compat/coremedia/CMFormatDescription.h"
#include "platform/compat/corevideo/CVPixelBuffer.h"
#include "platform/compat/dispatch/queue.h"
#include "platform/compat/foundation/NSError.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class AVCaptureSession;

namespace ovrix::compat {

class SampleBufferPool;
class SampleDelivery;

class CaptureRig {
public:
    // One capture format of a device.
    struct Format {
        FourCharCode subtype = kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange;
        int32_t width = 1280;
        int32_t height = 720;
        // The format's one frame-rate range goes up to this rate; 0 gives a format without a range.
        double maxFrameRate = 30;
        bool binned = false;
        // Horizontal, in degrees.
        float fieldOfView = 60;
        double maxZoom = 16;
        // At most maxZoom.
        double upscaleThreshold = 2;
    };

    // One camera; every mode and feature is supported unless the script says otherwise.
    struct Device {
        std::string uniqueID;
        std::string localizedName;
        AVCaptureDevicePosition position = AVCaptureDevicePositionBack;
        // At least one.
        std::vector<Format> formats{Format{}};
        // The index of the format that is active at first.
        std::size_t activeFormat = 0;
        // The device's minAvailableVideoZoomFactor, at least 1.
        double minZoom = 1;
        std::vector<AVCaptureFocusMode> focusModes{AVCaptureFocusModeLocked, AVCaptureFocusModeAutoFocus,
                                                   AVCaptureFocusModeContinuousAutoFocus};
        std::vector<AVCaptureExposureMode> exposureModes{AVCaptureExposureModeLocked, AVCaptureExposureModeAutoExpose,
                                                         AVCaptureExposureModeContinuousAutoExposure,
                                                         AVCaptureExposureModeCustom};
        // Supported only when the device has a torch.
        std::vector<AVCaptureTorchMode> torchModes{AVCaptureTorchModeOff, AVCaptureTorchModeOn, AVCaptureTorchModeAuto};
        bool focusPointOfInterestSupported = true;
        bool autoFocusRangeRestrictionSupported = true;
        bool lockingFocusWithCustomLensPositionSupported = true;
        bool exposurePointOfInterestSupported = true;
        bool hasTorch = true;
        bool torchAvailable = true;
        // When set, lockForConfiguration refuses with this error.
        std::optional<NSError> lockRefusal;
        // When set, setTorchModeOnWithLevel refuses with this error.
        std::optional<NSError> refuseTorchLevel;
        // When set, no input of the device can be made: AVCaptureDeviceInput answers this error.
        std::optional<NSError> inputRefusal;
    };

    // Writes the image of a sample into its pixel buffer, whose planes are reachable during the
    // call (as if locked). `index` counts the samples made since reset(), from 0, dropped ones
    // included. Runs on the thread that makes the sample: the session's own in real time, the
    // caller of deliverSample() otherwise.
    using FrameSource = std::function<void(std::size_t index, const CVPixelBufferRef& pixelBuffer)>;

    // Samples made since reset(): all, and those dropped (an output still busy with the previous
    // sample, or every pixel buffer lent).
    struct SampleCounts {
        std::size_t made = 0;
        std::size_t dropped = 0;
    };

    static CaptureRig& shared();

    // No devices, status not determined, access requests unanswered (those waiting are dropped);
    // inputs and outputs accepted, real-time delivery, black images, counts and clock at 0.
    void reset();

    // The device, found by the discovery after the devices added before it. A script the device
    // could not have (no format, an active format out of range, a size, rate, zoom or field of
    // view that is no positive number or out of order) throws std::invalid_argument.
    std::shared_ptr<AVCaptureDevice> addDevice(Device device);
    // In the order they were added.
    std::vector<std::shared_ptr<AVCaptureDevice>> devices() const;

    void setAuthorizationStatus(AVAuthorizationStatus status);
    AVAuthorizationStatus authorizationStatus() const;
    // From now on the user answers access requests with `granted`, each answer delivered
    // asynchronously on `queue`: a request while the status is not determined makes it
    // authorized or denied; requests made before are answered now. Without this call, a request
    // waits while the status is not determined and is answered on a global queue otherwise.
    // A nil queue throws std::invalid_argument.
    void answerAccessRequests(bool granted, dispatch_queue_t queue);

    // The capture sessions' half.

    // Without a source (or with an empty one) samples are black.
    void setFrameSource(FrameSource source);
    // While set, AVCaptureSession's canAddInput or canAddOutput answers NO.
    void setRefusesInputs(bool refuses);
    void setRefusesOutputs(bool refuses);
    // While set, a session that starts running makes samples only when deliverSample() asks;
    // otherwise it makes one every active frame duration of its camera (1/30 s when that is no
    // positive number), from a thread of its own. Sessions read it when they start running.
    void setManualDelivery(bool manual);
    // Makes a sample of the session that started running last and hands it to the session's
    // output: true once the output's delegate has returned from it; false when no session runs,
    // when it has no camera input or no output with a delegate, or when the sample was dropped.
    // Never call it on the delegate's queue (std::logic_error): it waits for that queue.
    bool deliverSample();
    // Whether a session runs, one that deliverSample() would make a sample of. A session started
    // or stopped on a queue of its own shows here once that queue did it.
    bool sessionRunning();
    // The session that started running last stops, then posts
    // AVCaptureSessionRuntimeErrorNotification with `error` on the calling thread. NO when no
    // session runs.
    bool failSession(const NSError& error);
    SampleCounts sampleCounts() const;

    // Presentation times count on this clock: 0 at reset(), advanced by the camera's active
    // frame duration at every sample made; in nanoseconds.
    static constexpr int32_t kClockTimescale = 1000000000;

private:
    friend class ::AVCaptureDevice;
    friend class ::AVCaptureSession;
    CaptureRig();

    static std::shared_ptr<AVCaptureDeviceFormat> makeFormat(const Format& script);
    // AVCaptureDevice's requestAccessForMediaType with a video media type.
    void requestAccess(std::function<void(bool)> handler);

    struct AccessAnswer {
        bool granted;
        dispatch_queue_t queue;
    };

    mutable std::mutex _mutex;
    std::vector<std::shared_ptr<AVCaptureDevice>> _devices;
    AVAuthorizationStatus _authorizationStatus = AVAuthorizationStatusNotDetermined;
    std::optional<AccessAnswer> _accessAnswer;
    std::vector<std::function<void(bool)>> _waitingAccessRequests;

    // The capture sessions' half, under _mutex.
    struct MadeSample {
        // The sample is on its way to the output's delegate.
        bool dispatched = false;
        // The session camera's active frame duration.
        std::chrono::nanoseconds frameDuration{0};
    };
    // The session half of reset(); with _mutex held, the values to let go after the lock.
    void resetSessions(std::shared_ptr<SampleBufferPool>& pool, std::shared_ptr<const FrameSource>& source);
    bool refusesInputs() const;
    bool refusesOutputs() const;
    bool manualDelivery() const;
    void sessionStartedRunning(const std::weak_ptr<AVCaptureSession>& session);
    void sessionStoppedRunning(const AVCaptureSession* session);
    std::shared_ptr<AVCaptureSession> lastRunningSession();
    // Makes the session's next sample and offers it to its output; `delivery` (may be null) is
    // finished when the sample was dispatched.
    MadeSample makeSample(AVCaptureSession& session, SampleDelivery* delivery);

    bool _refusesInputs = false;
    bool _refusesOutputs = false;
    bool _manualDelivery = false;
    std::shared_ptr<const FrameSource> _frameSource;
    std::shared_ptr<SampleBufferPool> _pool;
    SampleCounts _counts;
    int64_t _clockNanoseconds = 0;
    // In the order they started; a stopped or released one is left out when met.
    std::vector<std::weak_ptr<AVCaptureSession>> _runningSessions;
};

}  // namespace ovrix::compat
