/*
 * Builds the scripted cameras and answers video access requests for the rig that the process
 * shares. addDevice checks a Device script, turning each Format into an AVCaptureDeviceFormat via
 * makeFormat, fills a new AVCaptureDevice and picks its first focus and exposure modes, then
 * appends it under the mutex. requestAccess parks a handler while the status is not determined and
 * no answer is scripted; otherwise it settles the status and dispatches the handler.
 * answerAccessRequests stores the answer and flushes the parked handlers. reset() clears this half
 * and, through resetSessions, the sessions' half.
 */
#include "platform/compat/avfoundation/CaptureRig.h"

#include "platform/compat/avfoundation/AVCaptureDeviceFormat.h"
#include "platform/compat/avfoundation/AVFrameRateRange.h"
#include "platform/compat/avfoundation/SampleBufferPool.h"

#include <cmath>
#include <initializer_list>
#include <stdexcept>
#include <utility>

namespace ovrix::compat {

namespace {

bool isFiniteAtLeast(double value, double least) {
    // isfinite rejects NaN and both infinities; least itself passes, so 0 is accepted when least
    // is 0.
    return std::isfinite(value) && value >= least;
}

void checkFormat(const CaptureRig::Format& format) {
    if (format.width <= 0 || format.height <= 0) {
        throw std::invalid_argument("CaptureRig: a format's width and height must be positive");
    }
    // A rate of 0 is allowed: makeFormat then gives the format no frame-rate range.
    if (!isFiniteAtLeast(format.maxFrameRate, 0) || !isFiniteAtLeast(format.fieldOfView, 0)) {
        throw std::invalid_argument(
            "CaptureRig: a format's frame rate and field of view must be numbers of at least 0");
    }
    // With maxZoom 16, a threshold of 2 passes; a threshold of 20, or 0.5, throws.
    if (!isFiniteAtLeast(format.maxZoom, 1) || !isFiniteAtLeast(format.upscaleThreshold, 1) ||
        format.upscaleThreshold > format.maxZoom) {
        throw std::invalid_argument("CaptureRig: a format's zoom limits must satisfy 1 <= upscaleThreshold <= maxZoom");
    }
}

// The first of `preferred` that the device supports; the first it supports otherwise.
template <typename Mode>
Mode initialMode(const std::vector<Mode>& supported, std::initializer_list<Mode> preferred) {
    // Preference order wins over the device's order: with supported {Locked, AutoFocus,
    // ContinuousAutoFocus} and Continuous preferred first, ContinuousAutoFocus is chosen.
    for (Mode mode : preferred) {
        for (Mode s : supported) {
            if (s == mode) {
                return mode;
            }
        }
    }
    // An empty supported list gives a value-initialized Mode.
    return supported.empty() ? Mode{} : supported.front();
}

}  // namespace

std::shared_ptr<AVCaptureDeviceFormat> CaptureRig::makeFormat(const Format& script) {
    std::shared_ptr<AVCaptureDeviceFormat> format(new AVCaptureDeviceFormat);
    format->_formatDescription = makeVideoFormatDescription(script.subtype, script.width, script.height);
    // checkFormat has already rejected negative rates, so only a rate of exactly 0 skips the
    // range.
    if (script.maxFrameRate > 0) {
        format->_ranges.push_back(std::make_shared<AVFrameRateRange>(script.maxFrameRate));
    }
    format->_binned = script.binned;
    format->_fieldOfView = script.fieldOfView;
    format->_maxZoom = script.maxZoom;
    format->_upscaleThreshold = script.upscaleThreshold;
    return format;
}

CaptureRig::CaptureRig() = default;

CaptureRig& CaptureRig::shared() {
    // Never destroyed: queue threads may still ask it while the process exits.
    static CaptureRig& rig = *new CaptureRig;
    return rig;
}

void CaptureRig::reset() {
    // Let go after the lock: releasing a queue's last handle waits for its blocks, which may ask
    // the rig.
    std::optional<AccessAnswer> answer;
    std::vector<std::function<void(bool)>> waiting;
    std::vector<std::shared_ptr<AVCaptureDevice>> devices;
    std::shared_ptr<SampleBufferPool> pool;
    std::shared_ptr<const FrameSource> source;
    // The lock is declared last, so it is released first, before the values swapped out above are
    // destroyed.
    std::lock_guard<std::mutex> lock(_mutex);
    devices.swap(_devices);
    _authorizationStatus = AVAuthorizationStatusNotDetermined;
    answer.swap(_accessAnswer);
    // Parked handlers are discarded without ever being called.
    waiting.swap(_waitingAccessRequests);
    resetSessions(pool, source);
}

std::shared_ptr<AVCaptureDevice> CaptureRig::addDevice(Device script) {
    // Every check runs before anything is built or locked, so a throwing script leaves the rig
    // unchanged. With two formats, activeFormat 2 throws.
    if (script.formats.empty() || script.activeFormat >= script.formats.size()) {
        throw std::invalid_argument("CaptureRig: a device needs formats and an active format among them");
    }
    if (!isFiniteAtLeast(script.minZoom, 1)) {
        throw std::invalid_argument("CaptureRig: a device's minimum zoom must be a number of at least 1");
    }
    for (const Format& format : script.formats) {
        checkFormat(format);
    }
    std::shared_ptr<AVCaptureDevice> device(new AVCaptureDevice);
    device->_uniqueID = std::move(script.uniqueID);
    device->_localizedName = std::move(script.localizedName);
    device->_position = script.position;
    for (const Format& format : script.formats) {
        device->_formats.push_back(makeFormat(format));
    }
    device->_focusModes = std::move(script.focusModes);
    device->_exposureModes = std::move(script.exposureModes);
    device->_torchModes = std::move(script.torchModes);
    device->_focusPointOfInterestSupported = script.focusPointOfInterestSupported;
    device->_autoFocusRangeRestrictionSupported = script.autoFocusRangeRestrictionSupported;
    device->_customLensPositionSupported = script.lockingFocusWithCustomLensPositionSupported;
    device->_exposurePointOfInterestSupported = script.exposurePointOfInterestSupported;
    device->_hasTorch = script.hasTorch;
    device->_torchAvailable = script.torchAvailable;
    device->_minAvailableVideoZoomFactor = script.minZoom;
    device->_lockRefusal = std::move(script.lockRefusal);
    device->_torchLevelRefusal = std::move(script.refuseTorchLevel);
    device->_inputRefusal = std::move(script.inputRefusal);
    // The active format is the same object as its entry in _formats, not a copy.
    device->_activeFormat = device->_formats[script.activeFormat];
    device->setDefaultFrameDurations();
    device->_focusMode = initialMode(device->_focusModes, {AVCaptureFocusModeContinuousAutoFocus,
                                                           AVCaptureFocusModeAutoFocus, AVCaptureFocusModeLocked});
    device->_exposureMode =
        initialMode(device->_exposureModes, {AVCaptureExposureModeContinuousAutoExposure,
                                             AVCaptureExposureModeAutoExpose, AVCaptureExposureModeLocked});

    std::lock_guard<std::mutex> lock(_mutex);
    // Only the append is under the lock; the device is complete before other threads can find it.
    _devices.push_back(device);
    return device;
}

std::vector<std::shared_ptr<AVCaptureDevice>> CaptureRig::devices() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _devices;
}

void CaptureRig::setAuthorizationStatus(AVAuthorizationStatus status) {
    std::lock_guard<std::mutex> lock(_mutex);
    _authorizationStatus = status;
}

AVAuthorizationStatus CaptureRig::authorizationStatus() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _authorizationStatus;
}

void CaptureRig::answerAccessRequests(bool granted, dispatch_queue_t queue) {
    if (!queue) {
        throw std::invalid_argument("CaptureRig::answerAccessRequests needs a queue");
    }
    std::vector<std::function<void(bool)>> waiting;
    std::optional<AccessAnswer> replaced;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // The previous answer lives in a local until the function returns, so its queue handle is
        // released outside the lock.
        replaced = std::move(_accessAnswer);
        _accessAnswer = AccessAnswer{granted, queue};
        waiting.swap(_waitingAccessRequests);
        // The status changes only when handlers were waiting. Parked handlers get `granted` even
        // when setAuthorizationStatus has set the status meanwhile.
        if (!waiting.empty() && _authorizationStatus == AVAuthorizationStatusNotDetermined) {
            _authorizationStatus = granted ? AVAuthorizationStatusAuthorized : AVAuthorizationStatusDenied;
        }
    }
    for (std::function<void(bool)>& handler : waiting) {
        // Each handler moves into its own block, dispatched after the lock is released.
        dispatch_async(queue, [handler = std::move(handler), granted] { handler(granted); });
    }
}

void CaptureRig::requestAccess(std::function<void(bool)> handler) {
    dispatch_queue_t queue;
    bool granted = false;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if (_authorizationStatus == AVAuthorizationStatusNotDetermined) {
            if (!_accessAnswer) {
                _waitingAccessRequests.push_back(std::move(handler));
                return;
            }
            // Not determined with a scripted answer: the answer settles the status, e.g. granted
            // false makes it denied.
            _authorizationStatus =
                _accessAnswer->granted ? AVAuthorizationStatusAuthorized : AVAuthorizationStatusDenied;
        }
        // A determined status grants only when it is authorized; any other status gives false.
        granted = _authorizationStatus == AVAuthorizationStatusAuthorized;
        // The scripted answer's queue is used even when the status was set directly; a global
        // default-priority queue is used without an answer.
        queue = _accessAnswer ? _accessAnswer->queue : dispatch_get_global_queue(QOS_CLASS_DEFAULT, 0);
    }
    dispatch_async(queue, [handler = std::move(handler), granted] { handler(granted); });
}

}  // namespace ovrix::compat
