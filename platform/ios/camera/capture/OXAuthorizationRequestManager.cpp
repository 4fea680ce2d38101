/*
 * Works out which platform permissions a set of SDK features needs and asks the user for each
 * undecided one in turn. A request records the kinds, then determineUntilWaiting walks them: a
 * decided kind is dropped, while an undecided one starts the platform prompt and halts the walk
 * until the answer returns through reportOnMainQueue and authorizationStatusDetermined. When no
 * kind is left, authorizationProcessFinished reads every required status again, builds one error
 * that lists those not authorized and calls every completion gathered during the pass. The request
 * and answer paths hop to the main queue before they touch the pass state, and each asynchronous
 * block holds the manager through shared_from_this().
 */
#include "platform/ios/camera/capture/OXAuthorizationRequestManager.h"

#include "platform/compat/avfoundation/AVCaptureDevice.h"
#include "platform/compat/avfoundation/AVMediaFormat.h"
#include "platform/compat/dispatch/queue.h"
#include "platform/compat/foundation/NSMutableDictionary.h"
#include "platform/compat/foundation/NSNumber.h"
#include "platform/compat/foundation/NSThread.h"
#include "platform/compat/photos/PHPhotoLibrary.h"

#include <algorithm>
#include <utility>

namespace {

// Keys of the unauthorized dictionary in the error; the description functions below map them back
// to names and status strings.
constexpr char kCameraStatusKey[] = "AVAuthorizationStatus";
constexpr char kLocationStatusKey[] = "CLAuthorizationStatus";
constexpr char kPhotosStatusKey[] = "PHAuthorizationStatus";
constexpr char kNotAuthorizedDescription[] = "Not all required APIs are authorized.";

// Bits of the caller's features mask; only these five are read, and all other bits need no
// permission.
constexpr NSUInteger kImageTrackingFeature = 1;
constexpr NSUInteger kInstantTrackingFeature = 4;
constexpr NSUInteger kObjectTrackingFeature = 8;
constexpr NSUInteger kGeoFeature = 64;
constexpr NSUInteger kPhotoLibraryFeature = 128;

// Keeps the order of first appearance while dropping duplicates, so each kind is asked for once.
void addOnce(std::vector<NSUInteger>& kinds, NSUInteger kind) {
    if (std::find(kinds.begin(), kinds.end(), kind) == kinds.end()) {
        kinds.push_back(kind);
    }
}

}  // namespace

// Returns a shared pointer because the asynchronous requests capture shared_from_this(), which
// needs one to exist.
std::shared_ptr<OXAuthorizationRequestManager> OXAuthorizationRequestManager::init() {
    return std::shared_ptr<OXAuthorizationRequestManager>(new OXAuthorizationRequestManager());
}

OXAuthorizationRequestManager::OXAuthorizationRequestManager() {
    addSelector("locationManager:didChangeAuthorizationStatus:");
    // Room for two completions, so that a second caller joining a running pass does not
    // reallocate.
    _completionHandlers.reserve(2);
}

std::vector<NSUInteger> OXAuthorizationRequestManager::restrictedAppleiOSSDKAPIAuthorizationsForRequiredFeatures(
    NSUInteger features) {
    std::vector<NSUInteger> kinds;
    // Any tracking feature needs only the camera.
    if ((features & (kImageTrackingFeature | kObjectTrackingFeature | kInstantTrackingFeature)) != 0) {
        addOnce(kinds, kCameraAuthorization);
    }
    // Example: kGeoFeature together with kImageTrackingFeature gives [camera, location], with the
    // camera listed once.
    if ((features & kGeoFeature) != 0) {
        addOnce(kinds, kCameraAuthorization);
        addOnce(kinds, kLocationAuthorization);
    }
    if ((features & kPhotoLibraryFeature) != 0) {
        addOnce(kinds, kPhotoLibraryAuthorization);
    }
    return kinds;
}

void OXAuthorizationRequestManager::requestRestrictedAppleiOSSDKAPIAuthorization(const std::vector<NSUInteger>& kinds,
                                                                                 Completion completion) {
    // Runs again on the main queue with copies of the kinds and the completion, so the pass state
    // is only changed there.
    if (!NSThread::isMainThread()) {
        dispatch_async(dispatch_get_main_queue(),
                       [self = shared_from_this(), kinds, completion = std::move(completion)] {
                           self->requestRestrictedAppleiOSSDKAPIAuthorization(kinds, completion);
                       });
        return;
    }
    // An empty completion still starts a pass but is never called.
    if (completion) {
        _completionHandlers.push_back(std::move(completion));
    }
    // While a pass runs, this completion joins it and is answered when it ends; the kinds given
    // here are not added to it.
    if (_isProcessingAuthorizationRequests) {
        return;
    }
    _requiredAuthorizationStates.clear();
    for (const NSUInteger kind : kinds) {
        addOnce(_requiredAuthorizationStates, kind);
    }
    // The undetermined list starts as a copy and shrinks from the front, while the required list
    // stays whole for the final check.
    _undeterminedAuthorizationStates = _requiredAuthorizationStates;
    // With no kinds there is nothing to ask, so the completions are answered at once, all
    // authorized.
    if (_undeterminedAuthorizationStates.empty()) {
        authorizationProcessFinished();
        return;
    }
    _isRequestingRestrictedAppleiOSSDKAPIAuthorization = true;
    _isProcessingAuthorizationRequests = true;
    determineUntilWaiting();
}

// Each determine function returns true when the status is already decided and false once it has
// started a prompt; unknown kinds count as decided.
bool OXAuthorizationRequestManager::determineNextAuthorizationStatus(NSUInteger kind) {
    switch (kind) {
    case kCameraAuthorization:
        return determineCameraAuthorizationStatus();
    case kLocationAuthorization:
        return determineLocationAuthorizationStatus();
    case kPhotoLibraryAuthorization:
        return determinePhotoLibraryAuthorizationStatus();
    default:
        return true;
    }
}

void OXAuthorizationRequestManager::determineUntilWaiting() {
    while (!_undeterminedAuthorizationStates.empty()) {
        const NSUInteger kind = _undeterminedAuthorizationStates.front();
        // Stops with the kind still at the front; its answer resumes the walk through
        // authorizationStatusDetermined.
        if (!determineNextAuthorizationStatus(kind)) {
            return;
        }
        // A decided kind is removed only after its check, so the front always names the kind being
        // waited on.
        _undeterminedAuthorizationStates.erase(_undeterminedAuthorizationStates.begin());
    }
    authorizationProcessFinished();
}

bool OXAuthorizationRequestManager::determineCameraAuthorizationStatus() {
    if (AVCaptureDevice::authorizationStatusForMediaType(AVMediaTypeVideo) != AVAuthorizationStatusNotDetermined) {
        return true;
    }
    // The answer's value is ignored: the status is read again when the pass finishes.
    AVCaptureDevice::requestAccessForMediaType(AVMediaTypeVideo, [self = shared_from_this()](bool) {
        self->reportOnMainQueue(kCameraAuthorization);
    });
    return false;
}

bool OXAuthorizationRequestManager::determineLocationAuthorizationStatus() {
    if (CLLocationManager::authorizationStatus() != kCLAuthorizationStatusNotDetermined) {
        return true;
    }
    // Keeping the location manager in a member keeps it alive, and its delegate set, until the
    // user answers.
    _locationManager = std::make_shared<CLLocationManager>();
    _locationManager->setDelegate(std::static_pointer_cast<CLLocationManagerDelegate>(shared_from_this()));
    _locationManager->requestWhenInUseAuthorization();
    return false;
}

bool OXAuthorizationRequestManager::determinePhotoLibraryAuthorizationStatus() {
    if (PHPhotoLibrary::authorizationStatus() != PHAuthorizationStatusNotDetermined) {
        return true;
    }
    PHPhotoLibrary::requestAuthorization([self = shared_from_this()](PHAuthorizationStatus) {
        self->reportOnMainQueue(kPhotoLibraryAuthorization);
    });
    return false;
}

void OXAuthorizationRequestManager::locationManager(CLLocationManager* /*manager*/, CLAuthorizationStatus status) {
    // A NotDetermined report is ignored, so the pass keeps waiting for a real answer.
    if (status != kCLAuthorizationStatusNotDetermined) {
        reportOnMainQueue(kLocationAuthorization);
    }
}

void OXAuthorizationRequestManager::reportOnMainQueue(NSUInteger kind) {
    // Answers arrive on other queues; this moves them onto the main queue where the pass state
    // lives.
    dispatch_async(dispatch_get_main_queue(),
                   [self = shared_from_this(), kind] { self->authorizationStatusDetermined(kind); });
}

void OXAuthorizationRequestManager::authorizationStatusDetermined(NSUInteger kind) {
    // Only the kind the pass waits for goes on: a late answer must not end a later pass early.
    if (!_isProcessingAuthorizationRequests || _undeterminedAuthorizationStates.empty() ||
        _undeterminedAuthorizationStates.front() != kind) {
        return;
    }
    _undeterminedAuthorizationStates.erase(_undeterminedAuthorizationStates.begin());
    determineUntilWaiting();
}

void OXAuthorizationRequestManager::authorizationProcessFinished() {
    // Both flags are cleared first, so a completion that requests again starts a new pass instead
    // of joining this one.
    _isRequestingRestrictedAppleiOSSDKAPIAuthorization = false;
    _isProcessingAuthorizationRequests = false;

    // Only statuses that are not authorized are added, each under its own key with the raw status
    // number.
    NSMutableDictionary unauthorized;
    for (const NSUInteger kind : _requiredAuthorizationStates) {
        if (kind == kCameraAuthorization) {
            const AVAuthorizationStatus status = AVCaptureDevice::authorizationStatusForMediaType(AVMediaTypeVideo);
            if (status != AVAuthorizationStatusAuthorized) {
                unauthorized.setObject(NSNumber(static_cast<NSInteger>(status)), kCameraStatusKey);
            }
        } else if (kind == kLocationAuthorization) {
            const CLAuthorizationStatus status = CLLocationManager::authorizationStatus();
            if (status != kCLAuthorizationStatusAuthorizedAlways &&
                status != kCLAuthorizationStatusAuthorizedWhenInUse) {
                unauthorized.setObject(NSNumber(static_cast<NSInteger>(status)), kLocationStatusKey);
            }
        } else if (kind == kPhotoLibraryAuthorization) {
            const PHAuthorizationStatus status = PHPhotoLibrary::authorizationStatus();
            if (status != PHAuthorizationStatusAuthorized) {
                unauthorized.setObject(NSNumber(static_cast<NSInteger>(status)), kPhotosStatusKey);
            }
        }
    }
    // The statuses are read even when no one waits; with no completions nothing more happens.
    if (_completionHandlers.empty()) {
        return;
    }
    const bool allAuthorized = unauthorized.count() == 0;
    NSError error;
    // The error is built only when something is missing, and it nests the unauthorized dictionary
    // under kUnauthorizedAppleiOSSDKAPIsKey.
    if (!allAuthorized) {
        error = NSError(kErrorDomain, kNotAuthorizedErrorCode,
                        NSDictionary{{NSLocalizedDescriptionKey, std::string(kNotAuthorizedDescription)},
                                     {kUnauthorizedAppleiOSSDKAPIsKey, NSDictionary(unauthorized)}});
    }
    // A completion may start the next pass; its own completion must not join this answer.
    std::vector<Completion> waiting;
    waiting.swap(_completionHandlers);
    // The emptied vector gets its room of two back for the next pass.
    _completionHandlers.reserve(2);
    for (const Completion& completion : waiting) {
        // When everything is authorized the error pointer is null; otherwise every completion gets
        // a pointer to the same local error, valid only during the call.
        completion(allAuthorized, allAuthorized ? nullptr : &error);
    }
}

std::string OXAuthorizationRequestManager::humanReadableDescriptionForUnauthorizedAppleiOSSDKAPI(
    const std::string& key) {
    // Example: the key "AVAuthorizationStatus" maps to "Camera".
    if (key == kCameraStatusKey) {
        return "Camera";
    }
    if (key == kLocationStatusKey) {
        return "GPS";
    }
    if (key == kPhotosStatusKey) {
        return "Camera Roll";
    }
    // An unknown key is returned as it stands.
    return key;
}

std::string OXAuthorizationRequestManager::stringFromAuthorizationStatus(NSInteger status, const std::string& key) {
    if (key == kCameraStatusKey) {
        return stringFromAVFoundationAuthenticationStatus(status);
    }
    if (key == kLocationStatusKey) {
        return stringFromCoreLocationAuthenticationStatus(status);
    }
    if (key == kPhotosStatusKey) {
        return stringFromPhotosAuthenticationStatus(status);
    }
    // For an unknown key the key itself comes back, not the status.
    return key;
}

// Numbers outside the known cases give a fixed "Unknown" string instead of failing.
std::string OXAuthorizationRequestManager::stringFromAVFoundationAuthenticationStatus(NSInteger status) {
    switch (status) {
    case AVAuthorizationStatusNotDetermined:
        return "AVAuthorizationStatusNotDetermined";
    case AVAuthorizationStatusRestricted:
        return "AVAuthorizationStatusRestricted";
    case AVAuthorizationStatusDenied:
        return "AVAuthorizationStatusDenied";
    case AVAuthorizationStatusAuthorized:
        return "AVAuthorizationStatusAuthorized";
    default:
        return "Unknown AVAuthorizationStatus";
    }
}

std::string OXAuthorizationRequestManager::stringFromCoreLocationAuthenticationStatus(NSInteger status) {
    switch (status) {
    case kCLAuthorizationStatusNotDetermined:
        return "kCLAuthorizationStatusNotDetermined";
    case kCLAuthorizationStatusRestricted:
        return "kCLAuthorizationStatusRestricted";
    case kCLAuthorizationStatusDenied:
        return "kCLAuthorizationStatusDenied";
    case kCLAuthorizationStatusAuthorizedAlways:
        return "kCLAuthorizationStatusAuthorizedAlways";
    case kCLAuthorizationStatusAuthorizedWhenInUse:
        return "kCLAuthorizationStatusAuthorizedWhenInUse";
    default:
        return "Unknown CLAuthorizationStatus";
    }
}

std::string OXAuthorizationRequestManager::stringFromPhotosAuthenticationStatus(NSInteger status) {
    switch (status) {
    case PHAuthorizationStatusNotDetermined:
        return "PHAuthorizationStatusNotDetermined";
    case PHAuthorizationStatusRestricted:
        return "PHAuthorizationStatusRestricted";
    case PHAuthorizationStatusDenied:
        return "PHAuthorizationStatusDenied";
    case PHAuthorizationStatusAuthorized:
        return "PHAuthorizationStatusAuthorized";
    case PHAuthorizationStatusLimited:
        return "PHAuthorizationStatusLimited";
    default:
        return "Unknown PHAuthorizationStatus";
    }
}
