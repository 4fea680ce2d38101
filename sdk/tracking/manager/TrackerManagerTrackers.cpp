// The tracker and bridge create operations of the tracker manager.

#include "sdk/tracking/manager/TrackerManagerInternal.h"

#include "sdk/runtime/plugins/Plugin.h"
#include "sdk/runtime/sdk_object/SDKInterface.h"
#include "sdk/runtime/services/ServiceIdentifier.h"
#include "sdk/runtime/services/ServiceManager.h"
#include "sdk/runtime/support/DeferredRelease.h"
#include "sdk/tracking/ar_bridge/ARBridgeInternal.h"
#include "sdk/tracking/cloud/CloudRecognitionServiceInternal.h"
#include "sdk/tracking/collections/TargetCollectionResourceInternal.h"
#include "sdk/tracking/cv_service/ComputerVisionService.h"
#include "sdk/tracking/trackers/ImageTrackerConfigurationInternal.h"
#include "sdk/tracking/trackers/ImageTrackerInternal.h"
#include "sdk/tracking/trackers/InstantTrackerConfigurationInternal.h"
#include "sdk/tracking/trackers/InstantTrackerInternal.h"
#include "sdk/tracking/trackers/ObjectTrackerConfigurationInternal.h"
#include "sdk/tracking/trackers/ObjectTrackerInternal.h"

#include <utility>

namespace ovrix::universal_sdk {

using ovrix::sdk::CallStatus;
using ovrix::sdk::CallValue;
using ovrix::sdk::Enabled;
using ovrix::sdk::ImageRecognitionRangeExtension;
using ovrix::sdk::OnDisabledTriggerState;
using ovrix::sdk::OnErrorTriggerState;
using ovrix::sdk::OnLoadedTriggerState;

namespace {

// Gives a counter back unless the creation went through.
class Reservation {
public:
    // Made just after a successful reserve; it only gives the counter back and never raises it.
    Reservation(TrackerManagerState& state, TrackerManagerState::Counter counter) : _state(&state), _counter(counter) {}
    // Runs on every early return after the reservation, so a refused creation does not leave the
    // counter raised.
    ~Reservation() {
        if (_state != nullptr) {
            _state->release(_counter);
        }
    }
    Reservation(const Reservation&) = delete;
    Reservation& operator=(const Reservation&) = delete;

    // Called once the count belongs to something else (the tracker path or the bridge's deleter);
    // afterwards the destructor does nothing.
    void commit() { _state = nullptr; }

private:
    TrackerManagerState* _state;
    TrackerManagerState::Counter _counter;
};

// Turns the internal pointer type into the public one; a failure passes its error on unchanged.
template <typename Public, typename Internal>
CallValue<std::shared_ptr<Public>> publicValue(CallValue<std::shared_ptr<Internal>> made) {
    if (!made.status.success) {
        return CallValue<std::shared_ptr<Public>>::FailureCallValue(std::move(made.status.error));
    }
    return CallValue<std::shared_ptr<Public>>::SuccessCallValue(std::move(made.value));
}

// Every trigger and the range extension are on, with recognition-only off; the app's configure
// callback can change these afterwards.
std::shared_ptr<ImageTrackerConfigurationInternal> defaultImageTrackerConfiguration() {
    return std::make_shared<ImageTrackerConfigurationInternal>(Enabled::On, OnLoadedTriggerState::On,
                                                               OnErrorTriggerState::On, OnDisabledTriggerState::On,
                                                               ImageRecognitionRangeExtension::On,
                                                               /*performRecognitionOnly=*/false);
}

}  // namespace

// Image trackers.

CallValue<std::shared_ptr<ovrix::sdk::ImageTracker>> TrackerManagerInternal::createImageTracker(
    std::shared_ptr<ovrix::sdk::TargetCollectionResource> resource,
    std::shared_ptr<ovrix::sdk::ImageTrackerObserver> observer,
    std::function<void(ovrix::sdk::ImageTrackerConfiguration&)> configure) const {
    // A new tracker may report to its observer before it is handed out.
    const DeferredRelease::Scope scope;
    // A fresh configuration for each call, so one tracker's settings never reach another.
    std::shared_ptr<ImageTrackerConfigurationInternal> configuration = defaultImageTrackerConfiguration();
    // When configure is empty, the defaults stay as they are.
    if (configure) {
        configure(*configuration);
    }
    // dynamic_pointer_cast gives null when the resource is not a TargetCollectionResourceInternal;
    // that null is passed on to the tracker unchanged.
    return publicValue<ovrix::sdk::ImageTracker>(
        createImageTracker(std::dynamic_pointer_cast<TargetCollectionResourceInternal>(std::move(resource)),
                           std::move(observer), std::move(configuration)));
}

CallValue<std::shared_ptr<ovrix::sdk::ImageTracker>> TrackerManagerInternal::createImageTracker(
    std::shared_ptr<ovrix::sdk::CloudRecognitionService> cloudRecognitionService,
    std::shared_ptr<ovrix::sdk::ImageTrackerObserver> observer,
    std::function<void(ovrix::sdk::ImageTrackerConfiguration&)> configure) const {
    // A new tracker may report to its observer before it is handed out.
    const DeferredRelease::Scope scope;
    // Built the same way as for the collection-based tracker; only the recognition source differs.
    std::shared_ptr<ImageTrackerConfigurationInternal> configuration = defaultImageTrackerConfiguration();
    if (configure) {
        configure(*configuration);
    }
    // A cloud service that is not a CloudRecognitionServiceInternal becomes null here.
    return publicValue<ovrix::sdk::ImageTracker>(createImageTracker(
        std::dynamic_pointer_cast<CloudRecognitionServiceInternal>(std::move(cloudRecognitionService)),
        std::move(observer), std::move(configuration)));
}

CallValue<std::shared_ptr<ImageTrackerInternal>> TrackerManagerInternal::createImageTracker(
    std::shared_ptr<TargetCollectionResourceInternal> resource,
    std::shared_ptr<ovrix::sdk::ImageTrackerObserver> observer,
    std::shared_ptr<ImageTrackerConfigurationInternal> configuration) const {
    // Counted from the start, so that a concurrent release does not take the service away.
    _state->reserve(Counter::Image, {});
    // The service goes up before the plug-in and the tracker, because registerTracker then hands
    // the tracker to it.
    ensureRunningComputerVisionService();
    ensureRegisteredPaviskIrPlugin();
    // The tracker is built only after the service and plug-in exist; if registration is refused,
    // it is destroyed without ever being handed out.
    auto tracker = std::make_unique<ImageTrackerInternal>(std::move(resource), std::move(configuration),
                                                          std::move(observer));
    // Not platform-assisted, so on a refusal registerTracker gives back only the image counter.
    return registerTracker(std::move(tracker), TrackerKind::Image, false);
}

CallValue<std::shared_ptr<ImageTrackerInternal>> TrackerManagerInternal::createImageTracker(
    std::shared_ptr<CloudRecognitionServiceInternal> cloudRecognitionService,
    std::shared_ptr<ovrix::sdk::ImageTrackerObserver> observer,
    std::shared_ptr<ImageTrackerConfigurationInternal> configuration) const {
    // With no blockers, reserve always raises the counter and answers nullopt, so its answer is
    // not needed; registerTracker lowers the counter again on a refusal.
    _state->reserve(Counter::Image, {});
    ensureRunningComputerVisionService();
    ensureRegisteredPaviskIrPlugin();
    auto tracker = std::make_unique<ImageTrackerInternal>(std::move(cloudRecognitionService),
                                                          std::move(configuration), std::move(observer));
    return registerTracker(std::move(tracker), TrackerKind::Image, false);
}

// Object trackers.

CallValue<std::shared_ptr<ovrix::sdk::ObjectTracker>> TrackerManagerInternal::createObjectTracker(
    std::shared_ptr<ovrix::sdk::TargetCollectionResource> resource,
    std::shared_ptr<ovrix::sdk::ObjectTrackerObserver> observer,
    std::function<void(ovrix::sdk::ObjectTrackerConfiguration&)> configure) const {
    // A new tracker may report to its observer before it is handed out.
    const DeferredRelease::Scope scope;
    // The same defaults as an image tracker, minus the recognition-only flag.
    auto configuration = std::make_shared<ObjectTrackerConfigurationInternal>(
        Enabled::On, OnLoadedTriggerState::On, OnErrorTriggerState::On, OnDisabledTriggerState::On,
        ImageRecognitionRangeExtension::On);
    if (configure) {
        configure(*configuration);
    }
    return publicValue<ovrix::sdk::ObjectTracker>(
        createObjectTracker(std::dynamic_pointer_cast<TargetCollectionResourceInternal>(std::move(resource)),
                            std::move(observer), std::move(configuration)));
}

CallValue<std::shared_ptr<ObjectTrackerInternal>> TrackerManagerInternal::createObjectTracker(
    std::shared_ptr<TargetCollectionResourceInternal> resource,
    std::shared_ptr<ovrix::sdk::ObjectTrackerObserver> observer,
    std::shared_ptr<ObjectTrackerConfigurationInternal> configuration) const {
    // Reserved before the service check for the same reason as the image path: a concurrent
    // release then sees a tracker still counted.
    _state->reserve(Counter::Object, {});
    ensureRunningComputerVisionService();
    ensureRegisteredPaviskIrPlugin();
    auto tracker =
        std::make_unique<ObjectTrackerInternal>(std::move(resource), std::move(configuration), std::move(observer));
    return registerTracker(std::move(tracker), TrackerKind::Object, false);
}

// Instant trackers.

CallValue<std::shared_ptr<ovrix::sdk::InstantTracker>> TrackerManagerInternal::createInstantTracker(
    std::shared_ptr<ovrix::sdk::InstantTrackerObserver> observer,
    std::function<void(ovrix::sdk::InstantTrackerConfiguration&)> configure) const {
    // A new tracker may report to its observer before it is handed out.
    const DeferredRelease::Scope scope;
    using Failure = CallValue<std::shared_ptr<ovrix::sdk::InstantTracker>>;
    // Held from the check on, so that a second creation meets it at once.
    if (_state->reserve(Counter::Instant, {Counter::Instant})) {
        // The instant counter already stood above 0 for another tracker, and reserve left it
        // unchanged, so this return has nothing to give back.
        return Failure::FailureCallValue(error(AdditionalInstantTracker));
    }
    // Covers both the bridge refusal below and any other early return.
    Reservation instant(*_state, Counter::Instant);

    // The same defaults as the other trackers, plus the state-change trigger.
    auto configuration = std::make_shared<InstantTrackerConfigurationInternal>(
        Enabled::On, OnLoadedTriggerState::On, OnErrorTriggerState::On, OnDisabledTriggerState::On,
        ImageRecognitionRangeExtension::On, InstantTrackerConfigurationInternal::OnStateChangedTriggerState::On);
    if (configure) {
        configure(*configuration);
    }
    // With no counter given, reserve only checks. Example: bridge counter at 1 answers ARBridge,
    // this returns error 1010, and the Reservation takes the instant counter from 1 back to 0.
    if (configuration->isTESSELEnabled() && _state->reserve(std::nullopt, {Counter::ARBridge})) {
        return Failure::FailureCallValue(error(PlatformAssistedInstantTrackerBesideARBridge));
    }
    // From here the private overload owns the reserved count: a refusal gives it back.
    instant.commit();
    return publicValue<ovrix::sdk::InstantTracker>(createInstantTracker(std::move(observer), std::move(configuration)));
}

// Runs with the instant counter already raised by the public overload; registerTracker lowers it
// again if the service refuses the tracker.
CallValue<std::shared_ptr<InstantTrackerInternal>> TrackerManagerInternal::createInstantTracker(
    std::shared_ptr<ovrix::sdk::InstantTrackerObserver> observer,
    std::shared_ptr<InstantTrackerConfigurationInternal> configuration) const {
    // Started whichever plug-in is chosen below, since both paths register through the service.
    ensureRunningComputerVisionService();
    bool platformAssisted = false;
    // The availability status is compared by its numeric value, and only values of 3 or above let
    // the tracker try the platform path.
    if (configuration->isTESSELEnabled() &&
        static_cast<std::int32_t>(getCurrentPlatformAssistedTrackingAvailableStatus()) >= 3) {
        // A bridge made since the caller's check wins: this tracker then runs on the engine.
        platformAssisted = !_state->reserve(Counter::PlatformAssistedInstant, {Counter::ARBridge});
    }
    // When true, the PlatformAssistedInstant counter has been raised; registerTracker on a
    // refusal, or finishTrackerRelease later, lowers it, and reaching 0 removes the plug-in this
    // manager added.
    if (platformAssisted) {
        // An already registered ARKit or ARCore plug-in is reused, and addPlatformPlugin is not
        // called, so nothing is recorded for removal.
        if (!registeredPlatformPlugin()) {
            addPlatformPlugin(true);
        }
    } else {
        // The engine path, also taken when the platform path was asked for but refused.
        ensureRegisteredPaviskIrPlugin();
    }
    // The identifier decides which module the computer-vision service pairs the tracker with: the
    // platform's or the engine's instant module.
    auto tracker = std::make_unique<InstantTrackerInternal>(
        platformAssisted ? kPlatformInstantIdentifier : kEngineInstantIdentifier, std::move(configuration),
        std::move(observer));
    return registerTracker(std::move(tracker), TrackerKind::Instant, platformAssisted);
}

// AR bridges.

CallValue<std::shared_ptr<ovrix::sdk::ARBridge>> TrackerManagerInternal::createARBridge(
    std::shared_ptr<ovrix::sdk::ARBridgeObserver> observer,
    std::function<void(ovrix::sdk::ARBridgeConfiguration&)> configure) const {
    using Value = CallValue<std::shared_ptr<ovrix::sdk::ARBridge>>;
    // PlatformAssistedInstant is checked first. Example: both counters at 1 answer
    // PlatformAssistedInstant and give error 1009; bridge alone at 1 gives 1008; both at 0 raise
    // the bridge counter to 1.
    if (const auto blocker =
            _state->reserve(Counter::ARBridge, {Counter::PlatformAssistedInstant, Counter::ARBridge})) {
        return Value::FailureCallValue(error(*blocker == Counter::ARBridge ? AdditionalARBridge
                                                                           : ARBridgeBesidePlatformAssistedInstantTracker));
    }
    // Gives the bridge count back if no bridge comes out below.
    Reservation bridge(*_state, Counter::ARBridge);
    auto configuration = std::make_shared<ARBridgeConfigurationInternal>();
    if (configure) {
        configure(*configuration);
    }
    // The private overload adds no count of its own; it reads only the registered plug-ins.
    std::shared_ptr<ARBridgeInternal> made = createARBridge(std::move(observer), std::move(configuration));
    // Only happens when an ARKit or ARCore plug-in was already registered.
    if (!made) {
        return Value::FailureCallValue(error(ARBridgeNotCreated));
    }
    // From here the bridge's deleter lowers the counter in finishARBridgeRelease.
    bridge.commit();
    return Value::SuccessCallValue(std::move(made));
}

std::shared_ptr<ARBridgeInternal> TrackerManagerInternal::createARBridge(
    std::shared_ptr<ovrix::sdk::ARBridgeObserver> observer,
    std::shared_ptr<ARBridgeConfigurationInternal> configuration) const {
    // The counters cover only what this manager made; this check also catches a platform plug-in
    // registered by any other path.
    if (registeredPlatformPlugin()) {
        return nullptr;
    }
    // Recorded as added by this manager, so the last bridge or platform-assisted tracker released
    // removes it; null when the platform has no plug-in, and the bridge is built with that null.
    std::shared_ptr<ovrix::sdk::Plugin> plugin = addPlatformPlugin(false);
    auto* bridge = new ARBridgeInternal(std::move(plugin), std::move(configuration), std::move(observer));
    // The deleter captures the shared state and not this manager, so a bridge released after the
    // manager is gone still finds the state and only prints the warning.
    return std::shared_ptr<ARBridgeInternal>(
        bridge, [state = _state](ARBridgeInternal* released) { releaseARBridge(state, released); });
}

// Registration.

CallStatus TrackerManagerInternal::addToComputerVisionService(BaseTracker& tracker, TrackerKind kind) const {
    // Under the service manager's lock, so that the service cannot go during the call.
    CallStatus status = CallStatus::Failure(ovrix::sdk::Error());
    // Tells apart a service that refused, whose status is kept, from no registered service; status
    // is overwritten only inside the callback.
    bool found = false;
    _serviceManager.performOnService<ComputerVisionService>(
        ServiceIdentifier::ComputerVision, [&](ComputerVisionService& service) {
            found = true;
            switch (kind) {
                case TrackerKind::Image:
                    status = service.addImageTracker(tracker);
                    break;
                case TrackerKind::Object:
                    status = service.addObjectTracker(tracker);
                    break;
                case TrackerKind::Instant:
                    status = service.addInstantTracker(tracker);
                    break;
            }
        });
    // The service's own answer, which may be success or a failure naming a missing module.
    if (found) {
        return status;
    }
    // No ComputerVision service: an error naming the module of the tracker's kind.
    switch (kind) {
        case TrackerKind::Image:
            return CallStatus::Failure(ovrix::sdk::Error(ComputerVisionService::NoImageTrackingModule,
                                                         ComputerVisionService::kErrorDomain,
                                                         "Unable to add image tracker. The ComputerVision service "
                                                         "is not running."));
        case TrackerKind::Object:
            return CallStatus::Failure(ovrix::sdk::Error(ComputerVisionService::NoObjectTrackingModule,
                                                         ComputerVisionService::kErrorDomain,
                                                         "Unable to add object tracker. The ComputerVision service "
                                                         "is not running."));
        case TrackerKind::Instant:
            break;
    }
    return CallStatus::Failure(ovrix::sdk::Error(ComputerVisionService::NoInstantTrackingModule, "",
                                                 "Unable to add instant tracker. The ComputerVision service is not "
                                                 "running."));
}

// Called with the kind's counter and, for platform-assisted trackers, the PlatformAssistedInstant
// counter already raised by the create path.
template <typename Tracker>
CallValue<std::shared_ptr<Tracker>> TrackerManagerInternal::registerTracker(std::unique_ptr<Tracker> tracker,
                                                                            TrackerKind kind,
                                                                            bool platformAssisted) const {
    // The same kind-to-counter mapping as in finishTrackerRelease, so a failure here and a later
    // release lower the same counter.
    const Counter counter =
        kind == TrackerKind::Image ? Counter::Image : kind == TrackerKind::Object ? Counter::Object : Counter::Instant;
    CallStatus status = addToComputerVisionService(*tracker, kind);
    if (!status.success) {
        // Never paired, but the service may have set up what the kind needs (the
        // DeviceMotion service for instant tracking): its removal lets that go again.
        removeFromComputerVisionService(*tracker, kind);
        // Destroyed here, before any counter goes down, and never handed out.
        tracker.reset();
        // Example: the only image tracker is refused, so Image goes from 1 to 0 and the check
        // below unregisters the service.
        _state->release(counter);
        // Only a platform-assisted instant tracker holds this count; when it drops to 0, the
        // plug-in this manager added for it is removed.
        if (platformAssisted && _state->release(Counter::PlatformAssistedInstant) == 0) {
            removeAddedPlatformPlugin();
        }
        // Checked after the counters are lowered, so it sees the true number of trackers.
        verifyNeedOfARunningComputerVisionService();
        return CallValue<std::shared_ptr<Tracker>>::FailureCallValue(std::move(status.error));
    }
    // From here the shared_ptr owns the tracker, and its deleter, not this function, undoes the
    // counting.
    Tracker* made = tracker.release();
    // Like the bridge's deleter, this one captures the shared state rather than this manager, so a
    // release after the manager is gone still works.
    return CallValue<std::shared_ptr<Tracker>>::SuccessCallValue(std::shared_ptr<Tracker>(
        made, [state = _state, kind, platformAssisted](Tracker* released) {
            // Released from inside one of its own callbacks, the tracker goes once the call that
            // reached the callback has returned.
            DeferredRelease::run([state, released, kind, platformAssisted] {
                // What the tracker's last reports release goes after this release.
                const DeferredRelease::Scope scope;
                // releaseTracker then either finishes at once, defers to the end of the update
                // tick, or, with the manager gone, prints a warning and deletes the tracker.
                releaseTracker(state, released, static_cast<const void*>(released), kind, platformAssisted);
            });
        }));
}

}  // namespace ovrix::universal_sdk
