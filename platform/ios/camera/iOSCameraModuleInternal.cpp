/*
 * Camera access, enumeration, the camera search, activation and the start path of the iOS camera
 * module, over the Apple base module. enumerateCameras builds Records, each a camera plus the
 * format objects its pointers refer to; getAvailableCameras and findCameraMatchingCharacteristics
 * hand cameras out and move their records into _records through keep, so the pointers callers hold
 * stay valid. setActiveCamera accepts only kept records, reconfigures the shared capture device
 * under its runtime lock and swaps _activeCamera. requestAccess and startCamera go through
 * whenAccessDecided, whose decision runs inside the call gate and whose follow-up runs outside it.
 */
#include "platform/ios/camera/iOSCameraModuleInternal.h"

#include "platform/compat/avfoundation/AVCaptureDevice.h"
#include "platform/compat/avfoundation/AVCaptureDeviceFormat.h"
#include "platform/compat/avfoundation/AVFrameRateRange.h"
#include "platform/compat/avfoundation/AVMediaFormat.h"
#include "platform/compat/coremedia/CMFormatDescription.h"
#include "platform/compat/corevideo/CVPixelBuffer.h"
#include "platform/compat/uikit/UIScreen.h"
#include "platform/ios/OXFiOSDeviceInfo.h"
#include "platform/ios/TypeConverter.h"
#include "platform/ios/camera/CameraModuleError.h"
#include "platform/ios/camera/capture/OXCaptureError.h"
#include "platform/ios/camera/iOSTypeConverter.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>
#include <utility>

namespace ovrix::ios {

namespace {

using apple::CameraFormat;
using apple::TypeConverter;

// The first frame-rate range's highest rate, truncated to whole frames; 0 without a range.
int wholeFrameRateOf(const AVCaptureDeviceFormat& format) {
    const auto& ranges = format.videoSupportedFrameRateRanges();
    const double rate = ranges.empty() ? 0.0 : std::trunc(ranges.front()->maxFrameRate());
    // The negated test also turns a NaN rate, and a rate below one that truncated to zero, into 0.
    if (!(rate > 0.0)) {
        return 0;
    }
    // Clamps instead of converting an out-of-range double; for example, a highest rate of 29.97
    // becomes 29.
    return rate >= static_cast<double>(std::numeric_limits<int>::max()) ? std::numeric_limits<int>::max()
                                                                         : static_cast<int>(rate);
}

// min / max in single precision.
float ratio(float a, float b) {
    // At most 1 for positive inputs and exactly 1 when they are equal: ratio(1920, 1280) and
    // ratio(1280, 1920) are both about 0.667.
    return std::min(a, b) / std::max(a, b);
}

// By width, then height, then frame rate, greatest first: a strict weak ordering, so formats equal
// in all three are equivalent.
bool greaterFormat(const CameraFormat* left, const CameraFormat* right) {
    // Height and frame rate only break ties, so 1920x1080@30 sorts before 1280x720@60.
    const sdk::Size<int> a = left->getResolution();
    const sdk::Size<int> b = right->getResolution();
    if (a.width != b.width) {
        return a.width > b.width;
    }
    if (a.height != b.height) {
        return a.height > b.height;
    }
    return left->getFrameRate() > right->getFrameRate();
}

// The main screen's long side over its short side, times 100, rounded down; NaN without a screen
// (then no shape matches).
float screenShape() {
    const std::shared_ptr<UIScreen> screen = UIScreen::mainScreen();
    if (!screen) {
        return std::numeric_limits<float>::quiet_NaN();
    }
    const CGRect bounds = screen->bounds();
    const double longSide = std::max(std::fabs(bounds.size.width), std::fabs(bounds.size.height));
    const double shortSide = std::min(std::fabs(bounds.size.width), std::fabs(bounds.size.height));
    // A zero, negative or NaN short side would make the division meaningless, so it also yields
    // NaN.
    if (!(shortSide > 0.0)) {
        return std::numeric_limits<float>::quiet_NaN();
    }
    // Example: bounds of 1024x768 give 1.3333 * 100 = 133.33, floored to 133, which equals
    // kFourToThreeShape.
    return static_cast<float>(std::floor(longSide / shortSide * 100.0));
}

// Compared with screenShape's whole-number result by exact equality, which works because both are
// whole values held exactly in a float.
constexpr float kFourToThreeShape = 133.0f;
// A format exactly this wide scores zero in the scored search, so it is never chosen there.
constexpr float kExcludedWidth = 2592.0f;

}  // namespace

iOSCameraModuleInternal::iOSCameraModuleInternal(apple::AppleSystemResourceManager& resourceManager,
                                                 sdk::RuntimeParameters& runtimeParameters,
                                                 std::shared_ptr<OXVideoCameraSystem> videoCameraSystem)
    : AppleCameraModuleInternal(resourceManager, std::move(videoCameraSystem)), _runtimeParameters(runtimeParameters) {}

iOSCameraModuleInternal::~iOSCameraModuleInternal() {
    // Before this part goes: the base closes it only after.
    callGate()->close();
}

AuthorizationStatus iOSCameraModuleInternal::getAuthorizationStatus() const {
    return iOSTypeConverter::fromNativeAuthorizationStatus(AVCaptureDevice::authorizationStatusForMediaType(AVMediaTypeVideo));
}

void iOSCameraModuleInternal::requestAccess(std::function<void()> grantedHandler, std::function<void()> deniedHandler) {
    // The decision picks what runs after the gate: the granted handler itself (an empty one means
    // nothing runs) or the refusal wrapper.
    whenAccessDecided([this, grantedHandler = std::move(grantedHandler),
                       deniedHandler = std::move(deniedHandler)](bool granted) -> std::function<void()> {
        return granted ? grantedHandler : refusal(deniedHandler);
    });
}

void iOSCameraModuleInternal::whenAccessDecided(AccessDecision decision) {
    const AuthorizationStatus status = getAuthorizationStatus();
    // Already decided: the decision and its follow-up run synchronously on the caller's thread,
    // without the call gate.
    if (status != AuthorizationStatus::NotDetermined) {
        if (const std::function<void()> then = decision(status == AuthorizationStatus::Authorized)) {
            then();
        }
        return;
    }
    AVCaptureDevice::requestAccessForMediaType(
        AVMediaTypeVideo, [gate = callGate(), decision = std::move(decision)](bool granted) {
            std::function<void()> then;
            {
                // While the pass is held the destructor's close waits; a failed pass means the
                // module is closing, and the decision, which uses `this`, is skipped.
                const universal_sdk::CallGate::Pass pass(*gate);
                if (!pass) {
                    return;
                }
                then = decision(granted);
            }
            // Runs after the pass is released, so the follow-up may destroy the module without
            // waiting on its own pass.
            if (then) {
                then();
            }
        });
}

std::function<void()> iOSCameraModuleInternal::refusal(std::function<void()> deniedHandler) const {
    // The external error handler is copied now, and the lambda does not capture `this`, so the
    // refusal can run after the module is gone.
    return [deniedHandler = std::move(deniedHandler), report = getExternalErrorHandler()] {
        if (deniedHandler) {
            deniedHandler();
        }
        const sdk::Error error = CameraModuleError::make(1001, "Camera access is not authorized.");
        if (report) {
            report(error);
        }
    };
}

bool iOSCameraModuleInternal::enumerateCameras(std::vector<Record>& records, const ErrorHandler& errorHandler) const {
    // Any status other than authorized or not determined ends the enumeration without calling
    // `errorHandler`.
    switch (getAuthorizationStatus()) {
    case AuthorizationStatus::Authorized:
        break;
    case AuthorizationStatus::NotDetermined: {
        sdk::Error error = CameraModuleError::make(1007, "Camera access is not determined yet.");
        if (errorHandler) {
            errorHandler(error);
        }
        return false;
    }
    default:
        return false;
    }
    const std::vector<std::shared_ptr<AVCaptureDevice>> devices = OXCaptureDevice::videoCaptureDevices();
    if (devices.empty()) {
        return false;
    }
    records.reserve(devices.size());
    for (const std::shared_ptr<AVCaptureDevice>& device : devices) {
        Record record;
        std::unordered_set<CameraFormat*> formats;
        // Each format object lives in record.formats, and its raw pointer goes into `formats` for
        // the camera, so the pointers stay valid as long as the record does.
        const auto add = [&record, &formats](const AVCaptureDeviceFormat& format) {
            const CMVideoDimensions dimensions = CMVideoFormatDescriptionGetDimensions(format.formatDescription());
            record.formats.push_back(std::make_unique<apple::CameraFormatInternal>(
                sdk::Size<int>{dimensions.width, dimensions.height}, wholeFrameRateOf(format)));
            formats.insert(record.formats.back().get());
        };
        const std::vector<std::shared_ptr<AVCaptureDeviceFormat>>& deviceFormats = device->formats();
        // First pass: '420f' formats, in the device's order.
        for (const std::shared_ptr<AVCaptureDeviceFormat>& format : deviceFormats) {
            if (CMFormatDescriptionGetMediaSubType(format->formatDescription()) ==
                kCVPixelFormatType_420YpCbCr8BiPlanarFullRange) {
                add(*format);
            }
        }
        // Capture delivers '420v' and the capture device selects '420v' formats: a size and rate a
        // camera offers in '420v' only is one it can capture, though it has no '420f' twin.
        const std::size_t fullRange = record.formats.size();
        for (const std::shared_ptr<AVCaptureDeviceFormat>& format : deviceFormats) {
            if (CMFormatDescriptionGetMediaSubType(format->formatDescription()) !=
                kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange) {
                continue;
            }
            const CMVideoDimensions dimensions = CMVideoFormatDescriptionGetDimensions(format->formatDescription());
            const sdk::Size<int> size{dimensions.width, dimensions.height};
            const int rate = wholeFrameRateOf(*format);
            const auto twin = [&size, rate](const std::unique_ptr<apple::CameraFormatInternal>& kept) {
                return kept->getResolution() == size && kept->getFrameRate() == rate;
            };
            // Compares only against first-pass formats. Example: 1920x1080@60 in both subtypes
            // keeps only the '420f' one, while 1280x720@30 offered only in '420v' is added.
            if (std::none_of(record.formats.begin(), record.formats.begin() + static_cast<std::ptrdiff_t>(fullRange),
                             twin)) {
                add(*format);
            }
        }
        // The camera is built only after both passes, so its set holds every format the record
        // owns.
        record.camera = std::make_unique<iOSCameraInternal>(
            device->uniqueID(), TypeConverter::convertFromNativeCaptureDevicePosition(device->position()),
            std::move(formats), device->localizedName());
        records.push_back(std::move(record));
    }
    return true;
}

void iOSCameraModuleInternal::keep(Record record) {
    // The lock matters because setActiveCamera scans _records from any thread.
    const std::lock_guard<std::mutex> lock(_recordsMutex);
    _records.push_back(std::move(record));
}

void iOSCameraModuleInternal::getAvailableCameras(CamerasHandler camerasHandler, ErrorHandler errorHandler) {
    // Each call enumerates anew; records from earlier calls stay, so cameras handed out earlier
    // remain valid.
    std::vector<Record> records;
    if (!enumerateCameras(records, errorHandler)) {
        return;
    }
    std::unordered_set<iOSCamera*> cameras;
    for (Record& record : records) {
        cameras.insert(record.camera.get());
        // Kept before the handler runs, so the handler may pass any of these cameras to
        // setActiveCamera.
        keep(std::move(record));
    }
    if (camerasHandler) {
        camerasHandler(std::move(cameras));
    }
}

void iOSCameraModuleInternal::findCameraMatchingCharacteristics(sdk::CameraPosition position,
                                                                sdk::CameraResolution resolution,
                                                                sdk::CameraFrameRate frameRate,
                                                                sdk::CameraResolutionMatchMode matchMode,
                                                                std::function<void(iOSCamera*)> successHandler,
                                                                ErrorHandler errorHandler) {
    std::vector<Record> records;
    if (!enumerateCameras(records, errorHandler)) {
        return;
    }
    // The device's order decides between two cameras at one position, never their addresses.
    const auto found = std::find_if(records.begin(), records.end(),
                                    [position](const Record& record) { return record.camera->getPosition() == position; });
    if (found == records.end()) {
        sdk::Error error = CameraModuleError::make(
            1004, "No camera found that matches camera position '" + TypeConverter::stringFromCameraPosition(position) + "'");
        if (errorHandler) {
            errorHandler(error);
        }
        return;
    }
    // Matching sets the active format on the record still held in the local vector; on failure all
    // records are destroyed at return.
    sdk::CallValue<iOSCamera*> match = matchCameraCharacteristics(found->camera.get(), resolution, frameRate, matchMode);
    if (!match.status.success) {
        if (errorHandler) {
            errorHandler(match.status.error);
        }
        return;
    }
    // Kept before `successHandler`, so activating the camera from inside the handler (as
    // startGranted does) finds its record.
    keep(std::move(*found));
    if (successHandler) {
        successHandler(match.value);
    }
}

sdk::CallValue<iOSCamera*> iOSCameraModuleInternal::matchCameraCharacteristics(iOSCamera* camera,
                                                                              sdk::CameraResolution resolution,
                                                                              sdk::CameraFrameRate frameRate,
                                                                              sdk::CameraResolutionMatchMode matchMode) {
    // Fps60, or Auto on a 64-bit device, targets 60; everything else targets 30. An Auto
    // resolution becomes FullHD on 64-bit devices, SD otherwise.
    const bool is64Bit = OXFiOSDeviceInfo::is64BitDevice();
    int targetFrameRate = 30;
    if (frameRate == sdk::CameraFrameRate::Fps60 || (frameRate == sdk::CameraFrameRate::Auto && is64Bit)) {
        targetFrameRate = 60;
    }
    if (resolution == sdk::CameraResolution::Auto) {
        resolution = is64Bit ? sdk::CameraResolution::FullHD1920x1080 : sdk::CameraResolution::SD640x480;
    }
    const sdk::Size<int> requested = TypeConverter::sizeFromCameraResolution(resolution);
    const std::unordered_set<CameraFormat*> formats = camera->getAvailableFormats();

    // Any mode other than ClosestMatch needs a format equal in size and whole rate; among several,
    // the set's iteration order decides.
    if (matchMode != sdk::CameraResolutionMatchMode::ClosestMatch) {
        for (CameraFormat* format : formats) {
            if (format->getResolution() == requested && format->getFrameRate() == targetFrameRate) {
                camera->setActiveFormat(format);
                return sdk::CallValue<iOSCamera*>::SuccessCallValue(camera);
            }
        }
        return sdk::CallValue<iOSCamera*>::FailureCallValue(CameraModuleError::make(
            1005, "No camera found that supports the given resolution {" + std::to_string(requested.width) + ", " +
                      std::to_string(requested.height) + "}"));
    }

    // After sorting, formats equal in size and rate collapse to one; which of the equal objects
    // stays is not fixed.
    std::vector<CameraFormat*> ordered(formats.begin(), formats.end());
    std::sort(ordered.begin(), ordered.end(), greaterFormat);
    ordered.erase(std::unique(ordered.begin(), ordered.end(),
                              [](const CameraFormat* a, const CameraFormat* b) {
                                  return !greaterFormat(a, b) && !greaterFormat(b, a);
                              }),
                  ordered.end());

    const float shape = screenShape();
    // With an automatic rate, frame rate counts little (0.25) against resolution; with a requested
    // rate it weighs 2.
    const float frameRateWeight = frameRate == sdk::CameraFrameRate::Auto ? 0.25f : 2.0f;
    const float requestedWidth = static_cast<float>(requested.width);
    const float requestedHeight = static_cast<float>(requested.height);
    const float requestedRate = static_cast<float>(targetFrameRate);
    // Starting at 0 means only a score above zero can win; if none does, `best` stays null.
    float bestScore = 0.0f;
    CameraFormat* best = nullptr;
    // Smallest first, so of two equal scores the smaller format stays.
    for (auto it = ordered.rbegin(); it != ordered.rend(); ++it) {
        const float width = static_cast<float>((*it)->getResolution().width);
        const float height = static_cast<float>((*it)->getResolution().height);
        const float rate = static_cast<float>((*it)->getFrameRate());
        // Example: requesting 1920x1080@60 with an automatic rate, 1280x720@30 scores 2 * 0.667 +
        // 0.667 + 0.25 * 0.5 = 2.125, while 1920x1080@60 scores 3.25.
        float score = 2.0f * ratio(requestedWidth, width) + ratio(requestedHeight, height) +
                      frameRateWeight * ratio(requestedRate, rate);
        if (shape == kFourToThreeShape) {
            // Adds up to 4 on a 4:3 screen: 640x480 gives 133, ratio 1, so +4; 1920x1080 gives
            // 177, about 0.75, so +3.0.
            score += 4.0f * ratio(kFourToThreeShape, std::floor(width / height * 100.0f));
        }
        if (std::fabs(width - kExcludedWidth) < 0.001f) {
            score = 0.0f;
        }
        if (score > bestScore) {
            bestScore = score;
            best = *it;
        }
    }
    camera->setActiveFormat(best);
    // Reads the result back from the camera; a search whose formats all scored zero ends here with
    // 1006.
    if (camera->getActiveFormat() == nullptr) {
        return sdk::CallValue<iOSCamera*>::FailureCallValue(
            CameraModuleError::make(1006, "No camera resolution found that matches the 'Auto' requirements."));
    }
    return sdk::CallValue<iOSCamera*>::SuccessCallValue(camera);
}

sdk::CallStatus iOSCameraModuleInternal::setActiveCamera(iOSCamera* camera) {
    if (camera == nullptr) {
        return sdk::CallStatus::Failure(CameraModuleError::make(1002, "The given active camera is nullptr. This is not valid."));
    }
    iOSCameraInternal* record = nullptr;
    {
        // Only a record of this module can be made active; a pointer to anything else (or one
        // long gone) is compared, never followed.
        const std::lock_guard<std::mutex> lock(_recordsMutex);
        // Only pointer identity is compared; `camera` itself is never dereferenced before it is
        // found among the kept records.
        const auto kept = std::find_if(_records.begin(), _records.end(),
                                       [camera](const Record& candidate) { return candidate.camera.get() == camera; });
        record = kept != _records.end() ? kept->camera.get() : nullptr;
    }
    // The format comes from the kept record, so a camera found but never given an active format
    // fails with 1008.
    CameraFormat* const format = record != nullptr ? record->getActiveFormat() : nullptr;
    if (format == nullptr) {
        return sdk::CallStatus::Failure(CameraModuleError::make(
            1008, "The given camera was not found by a camera search of this module or has no active format."));
    }

    // Held across every device step below; _activeCameraMutex is taken inside it only briefly, so
    // getActiveCamera never waits for the device.
    std::unique_lock<std::mutex> activation(_activationMutex);
    const std::shared_ptr<OXVideoCamera>& videoCamera = getInternalVideoCamera();
    const std::shared_ptr<OXCaptureDevice>& device = videoCamera->captureDevice();
    NSError lockError;
    // A lock already held belongs to another change in progress: it is not ours to use or free.
    if (!device->lockForRuntimeChanges(&lockError) ||
        (lockError.domain() == OXCaptureErrorDomain && lockError.code() == OXCaptureErrorCodeAlreadyLocked)) {
        return sdk::CallStatus::Failure(CameraModuleError::make(
            1003, "The internal camera implementation could not be locked for setting changes."));
    }
    // Saved so that a refused format can move the device back to this position.
    const AVCaptureDevicePosition previousPosition = device->captureDevicePosition();
    NSError error;
    if (!device->setCaptureDevicePosition(TypeConverter::convertToNativeCaptureDevicePosition(record->getPosition()),
                                          &error)) {
        // The device stays where it was when it refuses a position.
        device->unlockFromRuntimeChanges();
        return sdk::CallStatus::Failure(TypeConverter::errorFromNativeError(error));
    }
    const sdk::Size<int> size = format->getResolution();
    // CMTimeMake(1, rate) is a frame duration of 1/rate seconds; for example, 30 gives 1/30 s.
    if (!device->setFormatFramerate(CMTimeMake(1, format->getFrameRate()), size.width, size.height, &error)) {
        // Undoes the position change so the device is left as it was before this activation.
        device->setCaptureDevicePosition(previousPosition);
        device->unlockFromRuntimeChanges();
        return sdk::CallStatus::Failure(TypeConverter::errorFromNativeError(error));
    }
    const bool lockWasHeld = device->unlockFromRuntimeChanges();
    {
        const std::lock_guard<std::mutex> lock(_activeCameraMutex);
        // The previous camera goes inactive before the new one becomes active; activating the
        // current camera again makes it inactive and then active anew.
        if (_activeCamera != nullptr) {
            _activeCamera->makeInactive();
        }
        // The parameters pointer is null until setCameraParameters has run.
        record->makeActive(videoCamera, _cameraParameters.load(), &_runtimeParameters);
        _activeCamera = record;
    }
    activation.unlock();
    // Outside the module's locks: the restart waits for the lifecycle queue, whose frame consumers
    // may ask this module for its active camera.
    if (lockWasHeld) {
        videoCamera->restartCapturing();
    }
    return sdk::CallStatus::Success();
}

iOSCamera* iOSCameraModuleInternal::getActiveCamera() const {
    const std::lock_guard<std::mutex> lock(_activeCameraMutex);
    return _activeCamera;
}

void iOSCameraModuleInternal::startCamera(std::function<void(bool)> completion) {
    // One completion object is shared by the start request and the failure follow-up.
    const auto once = std::make_shared<OnceCompletion>(std::move(completion));
    whenAccessDecided([this, once](bool granted) -> std::function<void()> {
        // Requested and Unanswered need no follow-up: the first is completed by the session, the
        // second owes nothing because no camera exists.
        if (granted && startGranted(once) != GrantedStart::Failed) {
            return nullptr;
        }
        const std::function<void()> refused = granted ? nullptr : refusal(nullptr);
        // `allowed` is read now, inside the gate; the follow-up captures no `this`, so it can run
        // after the module is gone.
        return [refused, once, allowed = asyncCompletionHandlersAllowed()] {
            if (refused) {
                refused();
            }
            if (allowed) {
                (*once)(false);
            }
        };
    });
}

iOSCameraModuleInternal::GrantedStart iOSCameraModuleInternal::startGranted(
    const std::shared_ptr<OnceCompletion>& completion) {
    // Captures `completion` by reference, which holds because it is only called before this
    // function returns.
    const auto started = [this, &completion] {
        return requestStart(completion) ? GrantedStart::Requested : GrantedStart::Failed;
    };
    if (getActiveCamera() != nullptr) {
        return started();
    }
    GrantedStart result = GrantedStart::Unanswered;
    // The search calls its handlers before returning, so `result` is final at return; if the
    // enumeration ends silently, neither runs and it stays Unanswered.
    findCameraMatchingCharacteristics(
        sdk::CameraPosition::Back, sdk::CameraResolution::Auto, sdk::CameraFrameRate::Auto,
        sdk::CameraResolutionMatchMode::ClosestMatch,
        [this, &started, &result](iOSCamera* camera) {
            // Reached through an access answer, this activation runs inside the call gate.
            setActiveCamera(camera);
            result = started();
        },
        [&result](sdk::Error& error) {
            std::cout << "Error matching camera. " << error << std::endl;
            // Failed makes startCamera's follow-up complete with false.
            result = GrantedStart::Failed;
        });
    return result;
}

void iOSCameraModuleInternal::applyAtNextSample(std::function<void(iOSCameraControls&)> settings) {
    // Runs inside the sample's pass of the call gate. A sample can arrive while its capture stops
    // (a start that changes the camera's format restarts it): the settings then wait for a sample
    // of the capture that follows, which is also asked for again if it stops in between.
    performAtNextSample([this, settings = std::move(settings)] {
        // With no active camera the settings are dropped and the wait ends.
        iOSCamera* camera = getActiveCamera();
        if (camera == nullptr) {
            return true;
        }
        if (!getInternalVideoCamera()->isCapturingRunning()) {
            // Capture is not running, so the settings keep waiting for a later sample.
            return false;
        }
        bool unavailable = false;
        // `unavailable` is read right after the call, so only an error reported during it counts.
        camera->requestCameraControls(settings, [&unavailable](const sdk::Error& error) {
            unavailable = error.getCode() == kCameraUnavailable;
        });
        // A camera-unavailable error keeps the settings waiting; any other error, or success, ends
        // the wait.
        return !unavailable;
    });
}

}  // namespace ovrix::ios
