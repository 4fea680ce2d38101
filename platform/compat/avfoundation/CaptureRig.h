#pragma once

// The script of the device's cameras: which capture devices the discovery finds, with their
// formats, supported modes and features, whether their configuration lock and torch refuse,
// the video authorization status and how the user answers access requests. A host or test
// builds its cameras here; a test that changes the rig resets it.
//
// The devices' half is here; the capture sessions' half (sessions, inputs, outputs and sample
// delivery) is in files of its own and joins reset().
//
// Any thread.

#include "platform/compat/avfoundation/AVCaptureDevice.h"
#include "platform/compat/coremedia/CMFormatDescription.h"
#include "platform/compat/corevideo/CVPixelBuffer.h"
#include "platform/compat/dispatch/queue.h"
#include "platform/compat/foundation/NSError.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace ovrix::compat {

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
    };

    static CaptureRig& shared();

    // No devices, status not determined, access requests unanswered (those waiting are dropped).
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

private:
    friend class ::AVCaptureDevice;
    CaptureRig() = default;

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
};

}  // namespace ovrix::compat
