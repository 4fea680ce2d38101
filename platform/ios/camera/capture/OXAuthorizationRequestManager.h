#pragma once

// Collects the user's authorization for the platform services a set of features needs (camera,
// location, photo library): asks, one after the other, only for those not yet determined, then
// answers every waiting caller once with whether all are authorized, and an error listing those
// that are not.
//
// Kinds: 0 camera, 1 location, 2 photo library. Another kind counts as determined at once and
// is not checked at the end (nothing could ever determine it).
//
// A pass runs from the first request that finds none running until every kind of it has been
// determined; requests made meanwhile wait for that pass's answer. Its state lives on the main
// thread: a request made elsewhere moves to the main queue, and the platform's answers, which
// come on queues of its choosing, go on there too. Completions run on the main thread. A pass
// keeps the manager alive until it ends.

#include "platform/compat/corelocation/CLLocationManager.h"
#include "platform/compat/foundation/NSError.h"
#include "platform/compat/foundation/NSObjCRuntime.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class OXAuthorizationRequestManager : public CLLocationManagerDelegate,
                                      public std::enable_shared_from_this<OXAuthorizationRequestManager> {
public:
    static constexpr NSUInteger kCameraAuthorization = 0;
    static constexpr NSUInteger kLocationAuthorization = 1;
    static constexpr NSUInteger kPhotoLibraryAuthorization = 2;

    static constexpr char kErrorDomain[] = "com.ovrix.vistrel.AuthorizationStates";
    static constexpr NSInteger kNotAuthorizedErrorCode = 960;
    // The user-info key of the error's dictionary: the unauthorized services' status keys
    // ("AVAuthorizationStatus", "CLAuthorizationStatus", "PHAuthorizationStatus") with their
    // statuses.
    static constexpr char kUnauthorizedAppleiOSSDKAPIsKey[] = "UnauthorizedAppleiOSSDKAPIsKey";

    // `error` is nil when everything is authorized.
    using Completion = std::function<void(bool allAuthorized, const NSError* error)>;

    // init: no pass, no waiting completion.
    static std::shared_ptr<OXAuthorizationRequestManager> init();

    // The kinds the features of a device-feature bit set need, each once, in this order: bits 1
    // (image tracking), 8 (object tracking) and 4 (instant tracking) need the camera, bit 64
    // (geo augmented reality) the camera and location, bit 128 the photo library.
    static std::vector<NSUInteger> restrictedAppleiOSSDKAPIAuthorizationsForRequiredFeatures(NSUInteger features);

    // Starts a pass over `kinds` (each counted once, in their order) unless one runs; then
    // `completion` waits for the running pass's answer, about that pass's kinds. An empty set
    // answers YES at once. Any thread; an empty completion only starts the pass.
    void requestRestrictedAppleiOSSDKAPIAuthorization(const std::vector<NSUInteger>& kinds, Completion completion);

    bool isRequestingRestrictedAppleiOSSDKAPIAuthorization() const {
        return _isRequestingRestrictedAppleiOSSDKAPIAuthorization;
    }
    bool isProcessingAuthorizationRequests() const { return _isProcessingAuthorizationRequests; }
    // Made when the location status has to be asked; nil until then.
    const std::shared_ptr<CLLocationManager>& locationManager() const { return _locationManager; }

    // The steps of a pass, main thread only. Whether `kind` was determined at once (YES for a
    // kind that is none of the three); otherwise its answer arrives later through
    // authorizationStatusDetermined.
    bool determineNextAuthorizationStatus(NSUInteger kind);
    // The answer about `kind` has arrived: the pass goes on with its next kind, or ends. An
    // answer the running pass does not wait for (a stale or repeated one) changes nothing.
    void authorizationStatusDetermined(NSUInteger kind);
    // Answers every waiting completion, in the order they came, from the statuses read now.
    void authorizationProcessFinished();

    // CLLocationManagerDelegate: a determined status goes on to the main queue.
    using CLLocationManagerDelegate::locationManager;
    void locationManager(CLLocationManager* manager, CLAuthorizationStatus status) override;

    // "Camera", "GPS", "Camera Roll" for the three status keys; any other key itself.
    static std::string humanReadableDescriptionForUnauthorizedAppleiOSSDKAPI(const std::string& key);
    // The status's name in the framework of `key`; for an unknown key, the key.
    static std::string stringFromAuthorizationStatus(NSInteger status, const std::string& key);
    static std::string stringFromAVFoundationAuthenticationStatus(NSInteger status);
    static std::string stringFromCoreLocationAuthenticationStatus(NSInteger status);
    static std::string stringFromPhotosAuthenticationStatus(NSInteger status);

private:
    OXAuthorizationRequestManager();

    bool determineCameraAuthorizationStatus();
    bool determineLocationAuthorizationStatus();
    bool determinePhotoLibraryAuthorizationStatus();
    // Determines the undetermined kinds, first to last, until one has to wait for its answer;
    // ends the pass when none is left.
    void determineUntilWaiting();
    // Reports `kind` on the main queue, keeping the manager alive until then.
    void reportOnMainQueue(NSUInteger kind);

    // Main thread only.
    bool _isRequestingRestrictedAppleiOSSDKAPIAuthorization = false;
    bool _isProcessingAuthorizationRequests = false;
    std::shared_ptr<CLLocationManager> _locationManager;
    std::vector<NSUInteger> _undeterminedAuthorizationStates;
    std::vector<NSUInteger> _requiredAuthorizationStates;
    std::vector<Completion> _completionHandlers;
};
