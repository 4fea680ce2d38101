#pragma once

// A camera of the device as the capture framework presents it: its identity and position, its
// capture formats with the active one and its frame durations, and its focus, exposure, zoom
// and torch. Every change needs the device's configuration lock (lockForConfiguration), as on
// the device, and a change the device cannot make raises as it does there:
//   - a change while the device is not locked for configuration: NSGenericException;
//   - a zoom factor, lens position or frame duration out of the device's range: NSRangeException;
//   - a mode or feature the device does not support, a format not of the device, a torch level
//     outside 0-1: NSInvalidArgumentException.
// Reads never raise. Any thread; the device keeps its state under a lock of its own.
//
// Devices, the video authorization status and the answers to access requests come from the
// capture rig (ovrix::compat::CaptureRig), through which a host or test scripts the cameras.

#include "platform/compat/avfoundation/AVCaptureDevicePosition.h"
#include "platform/compat/avfoundation/AVMediaFormat.h"
#include "platform/compat/coregraphics/CGGeometry.h"
#include "platform/compat/coremedia/CMTime.h"
#include "platform/compat/foundation/NSError.h"
#include "platform/compat/foundation/NSObjCRuntime.h"
#include "platform/compat/foundation/NSObject.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class AVCaptureDeviceFormat;
class AVCaptureDeviceInput;

namespace ovrix::compat {
class CaptureRig;
}

using AVCaptureDeviceType = std::string;
inline constexpr char AVCaptureDeviceTypeBuiltInWideAngleCamera[] = "AVCaptureDeviceTypeBuiltInWideAngleCamera";

enum AVAuthorizationStatus : NSInteger {
    AVAuthorizationStatusNotDetermined = 0,
    AVAuthorizationStatusRestricted = 1,
    AVAuthorizationStatusDenied = 2,
    AVAuthorizationStatusAuthorized = 3,
};

enum AVCaptureFocusMode : NSInteger {
    AVCaptureFocusModeLocked = 0,
    AVCaptureFocusModeAutoFocus = 1,
    AVCaptureFocusModeContinuousAutoFocus = 2,
};

enum AVCaptureAutoFocusRangeRestriction : NSInteger {
    AVCaptureAutoFocusRangeRestrictionNone = 0,
    AVCaptureAutoFocusRangeRestrictionNear = 1,
    AVCaptureAutoFocusRangeRestrictionFar = 2,
};

enum AVCaptureExposureMode : NSInteger {
    AVCaptureExposureModeLocked = 0,
    AVCaptureExposureModeAutoExpose = 1,
    AVCaptureExposureModeContinuousAutoExposure = 2,
    AVCaptureExposureModeCustom = 3,
};

enum AVCaptureTorchMode : NSInteger {
    AVCaptureTorchModeOff = 0,
    AVCaptureTorchModeOn = 1,
    AVCaptureTorchModeAuto = 2,
};

class AVCaptureDevice : public virtual NSObject {
public:
    // The rig's video authorization status; another media type raises NSInvalidArgumentException.
    static AVAuthorizationStatus authorizationStatusForMediaType(const AVMediaType& mediaType);
    // Asks the user for access; `handler` gets the answer later, on a queue the rig chooses.
    // An empty handler throws std::invalid_argument (a nil block crashes on the device).
    static void requestAccessForMediaType(const AVMediaType& mediaType, std::function<void(bool granted)> handler);

    const std::string& uniqueID() const { return _uniqueID; }
    const std::string& localizedName() const { return _localizedName; }
    AVCaptureDevicePosition position() const { return _position; }

    const std::vector<std::shared_ptr<AVCaptureDeviceFormat>>& formats() const { return _formats; }
    std::shared_ptr<AVCaptureDeviceFormat> activeFormat() const;
    // Also sets both frame durations to the format's default, 1 / its whole frame rate.
    void setActiveFormat(const std::shared_ptr<AVCaptureDeviceFormat>& format);
    CMTime activeVideoMinFrameDuration() const;
    CMTime activeVideoMaxFrameDuration() const;
    // A duration of at least 1 / the active format's highest rate; kCMTimeInvalid restores the
    // format's default.
    void setActiveVideoMinFrameDuration(CMTime duration);
    void setActiveVideoMaxFrameDuration(CMTime duration);

    // NO with the rig's refusal when it scripts one.
    bool lockForConfiguration(NSError* error = nullptr);
    void unlockForConfiguration();

    bool isFocusModeSupported(AVCaptureFocusMode mode) const;
    AVCaptureFocusMode focusMode() const;
    void setFocusMode(AVCaptureFocusMode mode);
    bool isFocusPointOfInterestSupported() const { return _focusPointOfInterestSupported; }
    CGPoint focusPointOfInterest() const;
    void setFocusPointOfInterest(CGPoint point);
    bool isAutoFocusRangeRestrictionSupported() const { return _autoFocusRangeRestrictionSupported; }
    AVCaptureAutoFocusRangeRestriction autoFocusRangeRestriction() const;
    void setAutoFocusRangeRestriction(AVCaptureAutoFocusRangeRestriction restriction);
    bool isLockingFocusWithCustomLensPositionSupported() const { return _customLensPositionSupported; }
    float lensPosition() const;
    // Locks the focus at a lens position from 0.0 to 1.0. The platform layer passes no
    // completion handler, so the stand-in takes none.
    void setFocusModeLockedWithLensPosition(float lensPosition, std::nullptr_t completionHandler);

    bool isExposureModeSupported(AVCaptureExposureMode mode) const;
    AVCaptureExposureMode exposureMode() const;
    void setExposureMode(AVCaptureExposureMode mode);
    bool isExposurePointOfInterestSupported() const { return _exposurePointOfInterestSupported; }
    CGPoint exposurePointOfInterest() const;
    void setExposurePointOfInterest(CGPoint point);

    CGFloat minAvailableVideoZoomFactor() const { return _minAvailableVideoZoomFactor; }
    CGFloat videoZoomFactor() const;
    // From 1.0 to the active format's videoMaxZoomFactor.
    void setVideoZoomFactor(CGFloat factor);

    bool hasTorch() const { return _hasTorch; }
    bool isTorchAvailable() const { return _torchAvailable; }
    // The torch is on and available.
    bool isTorchActive() const;
    bool isTorchModeSupported(AVCaptureTorchMode mode) const;
    AVCaptureTorchMode torchMode() const;
    void setTorchMode(AVCaptureTorchMode mode);
    float torchLevel() const;
    // Turns the torch on at `torchLevel` (0.0 to 1.0); NO with the rig's refusal when it scripts
    // one, the torch then unchanged.
    bool setTorchModeOnWithLevel(float torchLevel, NSError* error = nullptr);

    // <AVCaptureDevice: [localizedName][uniqueID]>
    std::string description() const;

    // The rig's counts of lockForConfiguration and unlockForConfiguration calls (refused locks
    // included).
    std::size_t lockForConfigurationCount() const;
    std::size_t unlockForConfigurationCount() const;

private:
    friend class ovrix::compat::CaptureRig;
    friend class AVCaptureDeviceInput;
    AVCaptureDevice();

    // With _mutex held: raises NSGenericException unless locked for configuration; `selector`
    // names the change.
    void requireConfigurationLock(const char* selector) const;
    // The change `selector` names, when locked and `mode` is among `supported`.
    template <typename Mode>
    void changeMode(const char* selector, const char* kind, const std::vector<Mode>& supported, Mode& field, Mode mode);
    // The change `selector` names: a duration the active format supports, or the default again for
    // an invalid time.
    void changeFrameDuration(const char* selector, CMTime& field, CMTime duration);
    void setDefaultFrameDurations();

    // Set by the rig before the device is handed out, then constant.
    std::string _uniqueID;
    std::string _localizedName;
    AVCaptureDevicePosition _position = AVCaptureDevicePositionUnspecified;
    std::vector<std::shared_ptr<AVCaptureDeviceFormat>> _formats;
    std::vector<AVCaptureFocusMode> _focusModes;
    std::vector<AVCaptureExposureMode> _exposureModes;
    std::vector<AVCaptureTorchMode> _torchModes;
    bool _focusPointOfInterestSupported = false;
    bool _autoFocusRangeRestrictionSupported = false;
    bool _customLensPositionSupported = false;
    bool _exposurePointOfInterestSupported = false;
    bool _hasTorch = false;
    bool _torchAvailable = false;
    CGFloat _minAvailableVideoZoomFactor = 1;
    std::optional<NSError> _lockRefusal;
    std::optional<NSError> _torchLevelRefusal;
    std::optional<NSError> _inputRefusal;

    // The state the device changes, under _mutex.
    mutable std::mutex _mutex;
    std::shared_ptr<AVCaptureDeviceFormat> _activeFormat;
    CMTime _minFrameDuration = kCMTimeInvalid;
    CMTime _maxFrameDuration = kCMTimeInvalid;
    bool _lockedForConfiguration = false;
    std::size_t _lockCount = 0;
    std::size_t _unlockCount = 0;
    AVCaptureFocusMode _focusMode = AVCaptureFocusModeLocked;
    CGPoint _focusPoint{0.5, 0.5};
    AVCaptureAutoFocusRangeRestriction _rangeRestriction = AVCaptureAutoFocusRangeRestrictionNone;
    float _lensPosition = 1.0f;
    AVCaptureExposureMode _exposureMode = AVCaptureExposureModeLocked;
    CGPoint _exposurePoint{0.5, 0.5};
    CGFloat _zoomFactor = 1;
    AVCaptureTorchMode _torchMode = AVCaptureTorchModeOff;
    float _torchLevel = 0;
};
