/*
 * Runs an instant tracker between the app, a tracking module and the update thread. App calls
 * become calls of the handler set a module installs through setHandlers. That set is replaced
 * whole, under a mutex, with a rising generation; pending state changes and screen conversions are
 * filed in _requests under tickets of their generation, so replacing the set answers them as
 * failed and drops any later answer. Restoring a saved target observes a
 * TargetCollectionResourceInternal: its local file goes to the module's load handler, whose
 * success switches the tracker to Tracking. On each update tick, processState turns an
 * InstantState into observer reports and a tuple of result pointers, and shares a turn with
 * reportDisabled.
 */
#include "sdk/tracking/trackers/InstantTrackerInternal.h"

#include "sdk/runtime/support/CallGate.h"
#include "sdk/runtime/support/DeferredRelease.h"
#include "sdk/tracking/TrackingInfo.h"
#include "sdk/tracking/TrackingInfoInternal.h"
#include "sdk/tracking/collections/TargetCollectionResourceInternal.h"
#include "sdk/tracking/state/InstantState.h"
#include "sdk/tracking/trackers/InstantTrackerConfigurationInternal.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <utility>

namespace ovrix::universal_sdk {

using ovrix::sdk::CallStatus;
using ovrix::sdk::Error;
using ovrix::sdk::InstantTrackingState;

namespace {

const char* const kNoTrackingModuleMessage = "No tracking module serves this instant tracker.";
const char* const kSaveWhileInitializingMessage =
    "Unable to save current instant target. The current state 'Initializing' indicates that no map is currently "
    "available that could be stored. Please switch to state 'Tracking' and try again.";
const char* const kPlaneOrientationWhileTrackingMessage =
    "Tried to set the tracking plane orientation when not in initialization state.";
const char* const kConversionWhileInitializingMessage =
    "Could not convert screen coordinate due to being requested in initialization state. The conversion may only "
    "be requested in tracking state.";
const char* const kPointCloudWhileInitializingMessage =
    "Could not provide point cloud data due to being called in initialization state. The point cloud may only be "
    "queried in tracking state.";
// Paired with the NoTrackingModule code when a request is answered as failed because its handler
// set was replaced, or could not be filed because a newer set had already arrived.
const char* const kModuleLetGoMessage = "The tracking module let go of this instant tracker before it answered.";

// `callback`, or one that does nothing where the app left it empty: modules call what they get.
template <typename... Args>
std::function<void(Args...)> orNothing(std::function<void(Args...)> callback) {
    if (!callback) {
        return [](Args...) {};
    }
    return callback;
}

std::string resourceFailedMessage(const std::string& url) {
    return "Instant target collection resource failed to load from URL '" + url + "'.";
}

const InstantTrackerConfigurationInternal& configurationOrDefault(
    const std::shared_ptr<InstantTrackerConfigurationInternal>& configuration) {
    // A function-local static, built once on first use and shared by every tracker made without a
    // configuration. All its switches are On and every setting is at the class's default, e.g. a
    // device height of one metre.
    static const InstantTrackerConfigurationInternal defaults(
        ovrix::sdk::Enabled::On, ovrix::sdk::OnLoadedTriggerState::On, ovrix::sdk::OnErrorTriggerState::On,
        ovrix::sdk::OnDisabledTriggerState::On, ovrix::sdk::ImageRecognitionRangeExtension::On,
        InstantTrackerConfigurationInternal::OnStateChangedTriggerState::On);
    return configuration ? *configuration : defaults;
}

}  // namespace

// The handlers start as an empty set. Until setHandlers runs, any operation that reaches its
// handler check reports NoTrackingModule, and canStartTracking is false. A preloaded resource is
// only stored here; setHandlers starts its restoration.
InstantTrackerInternal::InstantTrackerInternal(const std::string& engineIdentifier,
                                               std::shared_ptr<InstantTrackerConfigurationInternal> configuration,
                                               std::shared_ptr<ovrix::sdk::InstantTrackerObserver> observer)
    : BaseTracker(engineIdentifier, configurationOrDefault(configuration)),
      _observer(std::move(observer)),
      _handlers(std::make_shared<const InstantTrackerInternalHandlers>()),
      _tesselEnabled(configurationOrDefault(configuration).isTESSELEnabled()),
      _trackerEfficiencyMode(configurationOrDefault(configuration).getTrackerEfficiencyMode()),
      _existingInstantTargetResource(configurationOrDefault(configuration).getExistingInstantTargetResource()),
      _completions(std::make_shared<CallGate>()) {
    const InstantTrackerConfigurationInternal& settings = configurationOrDefault(configuration);
    // Height and orientation go to the parameters as the configuration holds them, without the
    // refusal checks that the tracker's own setters make.
    _parameters.setDeviceHeightAboveGround(settings.getDeviceHeightAboveGround());
    _parameters.setInstantTrackingPlaneOrientation(settings.getTrackingPlaneOrientation());
    // Convex hull and plane filter are passed only when plane detection is on; otherwise the
    // parameters are left as they were.
    if (settings.isPlaneDetectionEnabled()) {
        const PlaneDetectionConfigurationInternal& planes = settings.getPlaneDetectionConfigurationInternal();
        _parameters.enablePlaneDetection();
        if (planes.isConvexHullEnabled()) {
            _parameters.enableConvexHull();
        }
        _parameters.setPlaneFilter(planes.getPlaneFilter());
    }
}

InstantTrackerInternal::~InstantTrackerInternal() {
    // The gate that every guarded module completion goes through is closed before anything else is
    // torn down.
    _completions->close();
    // The largest generation takes every pending request. Each conversion is answered with false,
    // while abandoned state changes are not reported.
    answerAbandoned(_requests->abandonBefore(std::numeric_limits<std::uint64_t>::max()), false);
    // A target that is still tracked is reported stopped, with its planes lost, before the tracker
    // goes.
    reportDisabled();
    const std::shared_ptr<TargetCollectionResourceInternal> resource =
        std::dynamic_pointer_cast<TargetCollectionResourceInternal>(restoration().resource);
    if (resource) {
        // Leaving first: a file that still arrives then reaches no part of the tracker.
        resource->removeObserver(*this);
        if (resource->isLoading()) {
            resource->cancelLoading();
        }
    }
}

void InstantTrackerInternal::setEnabled(bool enabled) {
    const DeferredRelease::Scope scope;
    reportDisabled();
    setEnabledInternal(enabled);
    if (!enabled) {
        // Disabling also sends Initializing through the module's state-change handler, so without
        // a module the observer hears of a failed state change rather than nothing.
        setActiveInstantTrackingState(InstantTrackingState::Initializing);
    }
}

void InstantTrackerInternal::setDeviceHeightAboveGround(float height) {
    const DeferredRelease::Scope scope;
    // A refused height goes to the observer's failedWithError and the previous height stays; for
    // example, 0 or 2000 changes nothing.
    if (std::optional<Error> refusal = deviceHeightAboveGroundRefusal(height)) {
        reportError(*refusal);
        return;
    }
    _parameters.setDeviceHeightAboveGround(height);
}

void InstantTrackerInternal::setTrackingPlaneOrientation(float angle) {
    const DeferredRelease::Scope scope;
    if (std::optional<Error> refusal = trackingPlaneOrientationRefusal(angle)) {
        reportError(*refusal);
        return;
    }
    // Outside Initializing, the observer hears PlaneOrientationWhileTracking, but unlike a refusal
    // this does not return.
    if (getActiveInstantTrackingState() != InstantTrackingState::Initializing) {
        reportError(InstantTrackerError::PlaneOrientationWhileTracking, kPlaneOrientationWhileTrackingMessage);
    }
    // Kept and forwarded all the same: the module uses it when the tracker initializes again.
    _parameters.setInstantTrackingPlaneOrientation(angle);
}

bool InstantTrackerInternal::canStartTracking() const {
    const std::shared_ptr<const InstantTrackerInternalHandlers> handlers = installedHandlers();
    // False when no handler is installed. Otherwise the handler's status decides, and the error of
    // a failed status is dropped.
    return handlers->canStartTrackingHandler && handlers->canStartTrackingHandler().success;
}

void InstantTrackerInternal::setActiveInstantTrackingState(InstantTrackingState state) {
    const DeferredRelease::Scope scope;
    // A state no module knows would never be answered.
    if (std::optional<Error> refusal = instantTrackingStateRefusal(state)) {
        handleStateChangeFailure(state, *refusal);
        return;
    }
    const Installed handlers = installed();
    if (!handlers.handlers->changeInstantTrackingStateHandler) {
        handleStateChangeFailure(state,
                                 createInstantTrackerError(InstantTrackerError::NoTrackingModule, kNoTrackingModuleMessage));
        return;
    }
    // The ticket binds the request to the generation of the set that will answer it. No ticket is
    // issued when that generation is already outdated.
    const std::optional<InstantTrackerRequests::Ticket> ticket = _requests->addStateChange(handlers.generation, state);
    if (!ticket) {
        // The handlers were replaced meanwhile; the new ones hear the current state.
        handleStateChangeFailure(state, createInstantTrackerError(InstantTrackerError::NoTrackingModule, kModuleLetGoMessage));
        return;
    }
    // The handler's return value is discarded; the outcome arrives only through the completion.
    static_cast<void>(handlers.handlers->changeInstantTrackingStateHandler(
        *this, state,
        CallGate::guard(_completions, [this, state, ticket = *ticket, generation = handlers.generation](
                                          const CallStatus& status, InstantTrackingState reported) {
            // The completion reaches stateChangeCompleted only when settleStateChange accepts the
            // ticket under the generation it was filed with. An answer to a request already
            // answered as abandoned is dropped here.
            if (_requests->settleStateChange(ticket, generation)) {
                stateChangeCompleted(state, status, reported);
            }
        })));
}

void InstantTrackerInternal::stateChangeCompleted(InstantTrackingState requested, const CallStatus& status,
                                                  InstantTrackingState reported) {
    const DeferredRelease::Scope scope;
    if (!status.success) {
        handleStateChangeFailure(requested, status.error);
        return;
    }
    // The requested state becomes active, while the observer hears the state the module reported;
    // the two need not be the same.
    _activeState.store(requested);
    if (_observer) {
        _observer->changedState(reported);
    }
}

void InstantTrackerInternal::handleStateChangeFailure(InstantTrackingState state, const Error& error) {
    const DeferredRelease::Scope scope;
    // A failure changes no state; only the observer hears of it.
    if (_observer) {
        _observer->failedStateChange(state, error);
    }
}

void InstantTrackerInternal::saveCurrentInstantTarget(const std::string& path,
                                                      std::function<void(const std::string&)> success,
                                                      std::function<void(const Error&)> error) {
    const DeferredRelease::Scope scope;
    // Checked against the active state the tracker holds, before the module is asked.
    if (getActiveInstantTrackingState() == InstantTrackingState::Initializing) {
        answerError(error,
                    createInstantTrackerError(InstantTrackerError::SaveWhileInitializing, kSaveWhileInitializingMessage));
        return;
    }
    const std::shared_ptr<const InstantTrackerInternalHandlers> handlers = installedHandlers();
    if (!handlers->saveCurrentInstantTargetHandler) {
        answerError(error, createInstantTrackerError(InstantTrackerError::NoTrackingModule, kNoTrackingModuleMessage));
        return;
    }
    // Neither callback captures the tracker or goes through the gate, since the error adapter
    // holds only the app's function. The module may therefore answer after the tracker is gone.
    handlers->saveCurrentInstantTargetHandler(*this, path, orNothing(std::move(success)),
                                              [error = std::move(error)](Error& failure) { answerError(error, failure); });
}

void InstantTrackerInternal::loadExistingInstantTarget(
    std::shared_ptr<ovrix::sdk::TargetCollectionResource> resource,
    std::function<void(ovrix::sdk::InstantTargetRestorationConfiguration&)> configure,
    std::function<void(const std::string&)> success, std::function<void(const Error&)> error) {
    const DeferredRelease::Scope scope;
    InstantTargetRestorationConfigurationInternal configuration;
    // Disallow is set before the app's callback runs, so it is the policy unless the app chooses
    // another.
    configuration.setInstantTargetExpansionPolicy(ovrix::sdk::InstantTargetExpansionPolicy::Disallow);
    if (configure) {
        configure(configuration);
    }
    // The resource this replaces stops telling the tracker, which no longer holds it, of its
    // outcome before the new callbacks are in place.
    if (const auto previous = std::dynamic_pointer_cast<TargetCollectionResourceInternal>(restoration().resource)) {
        previous->removeObserver(*this);
    }
    // The replaced callbacks are moved out under the lock, but they are destroyed only when this
    // function returns, outside the lock.
    std::function<void(const std::string&)> replacedSuccess;
    std::function<void(const Error&)> replacedError;
    {
        const std::lock_guard<std::mutex> lock(_restorationMutex);
        _existingInstantTargetResource = resource;
        replacedSuccess = std::exchange(_loadSuccessCallback, std::move(success));
        replacedError = std::exchange(_loadErrorCallback, std::move(error));
        _restorationConfiguration = configuration;
    }
    // A null resource clears the restoration. The new callbacks are kept, but nothing here calls
    // them until a later load.
    if (resource) {
        restore(resource);
    }
}

void InstantTrackerInternal::convertScreenCoordinate(ovrix::sdk::Point<float> point,
                                                     std::function<void(bool, ovrix::sdk::Point3D<float>)> callback) {
    const DeferredRelease::Scope scope;
    const Installed handlers = installed();
    // A refused query reports to the observer only; the app's callback is not called.
    if (!mayQueryMap(InstantTrackerError::ConversionWhileInitializing, kConversionWhileInitializingMessage,
                     static_cast<bool>(handlers.handlers->convertScreenCoordinateHandler))) {
        return;
    }
    const std::optional<InstantTrackerRequests::Ticket> ticket =
        _requests->addConversion(handlers.generation, orNothing(callback));
    if (!ticket) {
        // The handlers were replaced meanwhile: nothing to ask.
        if (callback) {
            // Answered at once with false and a default point.
            callback(false, ovrix::sdk::Point3D<float>{});
        }
        return;
    }
    // Only the requests hold the app's callback now.
    callback = nullptr;
    // Alive for as long as the module keeps the answer.
    auto held = std::make_shared<const bool>(true);
    const std::weak_ptr<const bool> heldByModule = held;
    // The answer captures the shared requests rather than the tracker, so calling it after the
    // tracker is gone touches no tracker state.
    handlers.handlers->convertScreenCoordinateHandler(
        point, [requests = _requests, ticket = *ticket, held = std::move(held)](bool found,
                                                                               ovrix::sdk::Point3D<float> converted) {
            if (const InstantTrackerRequests::Conversion kept = requests->takeConversion(ticket)) {
                kept(found, converted);
            }
        });
    if (heldByModule.expired()) {
        // The module let go of the answer during the call without giving it.
        if (const InstantTrackerRequests::Conversion kept = _requests->takeConversion(*ticket)) {
            kept(false, ovrix::sdk::Point3D<float>{});
        }
    }
}

void InstantTrackerInternal::requestCurrentPointCloud(
    std::function<void(const std::vector<ovrix::sdk::Point3D<float>>&)> callback) {
    const DeferredRelease::Scope scope;
    const std::shared_ptr<const InstantTrackerInternalHandlers> handlers = installedHandlers();
    if (mayQueryMap(InstantTrackerError::PointCloudWhileInitializing, kPointCloudWhileInitializingMessage,
                    static_cast<bool>(handlers->requestCurrentPointCloudHandler))) {
        // No ticket or gate is used here: the module gets the app's callback directly, or a no-op
        // when it is empty.
        handlers->requestCurrentPointCloudHandler(orNothing(std::move(callback)));
    }
}

bool InstantTrackerInternal::mayQueryMap(InstantTrackerError refusal, const char* message, bool served) {
    // The state is checked before the handler, so in Initializing with no module the observer
    // hears the state error, not NoTrackingModule.
    if (getActiveInstantTrackingState() != InstantTrackingState::Tracking) {
        reportError(refusal, message);
        return false;
    }
    if (!served) {
        reportError(InstantTrackerError::NoTrackingModule, kNoTrackingModuleMessage);
        return false;
    }
    return true;
}

std::string InstantTrackerInternal::getIdentifier() const {
    return "InstantTrackerInternal";
}

void InstantTrackerInternal::setHandlers(InstantTrackerInternalHandlers handlers) {
    const DeferredRelease::Scope scope;
    std::uint64_t generation = 0;
    {
        // Handlers and generation change together under the lock, e.g. generation 3 becomes 4 with
        // the new set, so installed() never pairs one set with another set's generation.
        const std::lock_guard<std::mutex> lock(_handlersMutex);
        _handlers = std::make_shared<const InstantTrackerInternalHandlers>(std::move(handlers));
        generation = ++_handlersGeneration;
    }
    // The handlers replaced answer nothing any more.
    answerAbandoned(_requests->abandonBefore(generation), true);
    // The new module is sent the state the tracker holds. Its answer, or a failure, reaches the
    // observer like any other state change.
    setActiveInstantTrackingState(getActiveInstantTrackingState());
    // A restoration already under way or done is run again, so the new module is handed the saved
    // map as well.
    if (const std::shared_ptr<ovrix::sdk::TargetCollectionResource> resource = restoration().resource) {
        restore(resource);
    }
}

InstantTrackerInternal::Installed InstantTrackerInternal::installed() const {
    const std::lock_guard<std::mutex> lock(_handlersMutex);
    // Both are read under one lock, so a ticket carries the generation of exactly the set it will
    // call.
    return Installed{_handlers, _handlersGeneration};
}

void InstantTrackerInternal::answerAbandoned(InstantTrackerRequests::Abandoned abandoned, bool reportStateChanges) {
    // Conversions are always answered, with false and a default point. State changes are reported
    // only when asked, which setHandlers does and the destructor does not.
    for (const InstantTrackerRequests::Conversion& conversion : abandoned.conversions) {
        conversion(false, ovrix::sdk::Point3D<float>{});
    }
    if (!reportStateChanges) {
        return;
    }
    for (const InstantTrackingState requested : abandoned.stateChanges) {
        handleStateChangeFailure(requested,
                                 createInstantTrackerError(InstantTrackerError::NoTrackingModule, kModuleLetGoMessage));
    }
}

InstantTrackerInternal::Restoration InstantTrackerInternal::restoration() const {
    // A copy taken under the lock, so callers can call out through its callbacks without holding
    // the lock.
    const std::lock_guard<std::mutex> lock(_restorationMutex);
    return Restoration{_existingInstantTargetResource, _loadSuccessCallback, _loadErrorCallback,
                       _restorationConfiguration};
}

void InstantTrackerInternal::restore(const std::shared_ptr<ovrix::sdk::TargetCollectionResource>& resource) {
    // `resource` must not be null, because the refusal below reads its URL; each caller checks it
    // first.
    const auto internal = std::dynamic_pointer_cast<TargetCollectionResourceInternal>(resource);
    if (!internal) {
        // Only the SDK's own resources can be observed.
        answerError(restoration().error, createInstantTrackerError(InstantTrackerError::ResourceFailedToLoad,
                                                                   resourceFailedMessage(resource->getURL())));
        return;
    }
    // Added anew, a resource whose outcome is known tells it again from inside addObserver, so
    // a target restored a second time (or once a module took the tracker) is loaded again.
    internal->removeObserver(*this);
    internal->addObserver(*this);
    // A resource that is loading, loaded or failed is not loaded again, since its outcome reaches
    // the observer. Any other state starts a load with a null argument.
    const TargetCollectionResourceInternal::LoadState state = internal->getLoadState();
    if (state != TargetCollectionResourceInternal::Loading && state != TargetCollectionResourceInternal::Loaded &&
        state != TargetCollectionResourceInternal::Failed) {
        internal->load(nullptr);
    }
}

void InstantTrackerInternal::targetCollectionResourceInitialized(const TargetCollectionResourceInternal& resource) {
    const DeferredRelease::Scope scope;
    // The snapshot fixes the callbacks and configuration this load answers, so a later
    // loadExistingInstantTarget does not redirect it.
    Restoration current = restoration();
    const std::shared_ptr<const InstantTrackerInternalHandlers> handlers = installedHandlers();
    if (!handlers->loadExistingInstantTargetHandler) {
        answerError(current.error,
                    createInstantTrackerError(InstantTrackerError::NoTrackingModule, kNoTrackingModuleMessage));
        return;
    }
    // The tracker switches to Tracking once the module has the map, not before: a file the
    // module cannot read leaves it initializing.
    handlers->loadExistingInstantTargetHandler(
        *this, resource.getLocalFilePath(), current.configuration,
        CallGate::guard(_completions,
                        [this, success = current.success](const std::string& path) {
                            instantTargetLoaded(success, path);
                        }),
        CallGate::guard(_completions, [error = current.error](const Error& failure) { answerError(error, failure); }));
}

void InstantTrackerInternal::instantTargetLoaded(const std::function<void(const std::string&)>& success,
                                                 const std::string& path) {
    const DeferredRelease::Scope scope;
    // Stored directly, not sent through changeInstantTrackingStateHandler. The observer hears
    // Tracking before the app's success callback runs.
    _activeState.store(InstantTrackingState::Tracking);
    if (_observer) {
        _observer->changedState(InstantTrackingState::Tracking);
    }
    if (success) {
        success(path);
    }
}

void InstantTrackerInternal::targetCollectionResourceFailed(const TargetCollectionResourceInternal& resource,
                                                            const Error& error) {
    const DeferredRelease::Scope scope;
    // The resource's own error is kept as the underlying error of a ResourceFailedToLoad that
    // names the resource's URL.
    answerError(restoration().error,
                createInstantTrackerError(InstantTrackerError::ResourceFailedToLoad,
                                          resourceFailedMessage(resource.getURL()), std::make_unique<Error>(error)));
}

void InstantTrackerInternal::targetCollectionResourceDestroyed() {}

// Enabling needs nothing more from this class; setEnabled does the reporting and the state change
// itself.
void InstantTrackerInternal::doEnabledInternal(bool /*enabled*/) {}

void InstantTrackerInternal::reportError(InstantTrackerError code, const std::string& message) {
    reportError(createInstantTrackerError(code, message));
}

void InstantTrackerInternal::reportError(const Error& error) {
    // Without an observer, the error is only logged, which createInstantTrackerError already did.
    if (_observer) {
        _observer->failedWithError(error);
    }
}

void InstantTrackerInternal::answerError(const std::function<void(const Error&)>& callback, const Error& error) {
    // An error nobody asked to hear is only logged, which its making did.
    if (callback) {
        callback(error);
    }
}

const InstantTrackerInternal::Results& InstantTrackerInternal::processState(
    const InstantState& state, ovrix::sdk::CameraRenderingParameters parameters) {
    const DeferredRelease::Scope scope;
    bool forget = false;
    // When beginTick refuses, the frame is skipped and the last tick's results are returned
    // unchanged.
    if (!_turn.beginTick(forget)) {
        return _results;
    }
    if (forget) {
        // A disable reported the target stopped and the planes lost already.
        _targetTracked = false;
        _knownPlanes.clear();
    }
    reportFrame(state, parameters);
    // A disable that reportDisabled could not begin waits on the turn. The tick reports it after
    // its own reports, then refreshes the results again so they no longer list the planes it
    // reported lost.
    for (;;) {
        refreshResults();
        if (!_turn.takeWaitingDisable()) {
            break;
        }
        if (_targetTracked) {
            reportTrackingStopped();
        }
    }
    return _results;
}

void InstantTrackerInternal::reportFrame(const InstantState& state,
                                         const ovrix::sdk::CameraRenderingParameters& parameters) {
    // A frame with no target state ends a tracked target. It also skips trackingUpdatesBegin, the
    // planes and the initialization pose for this frame.
    if (state.instantTargetStates.empty()) {
        if (_targetTracked) {
            reportTrackingStopped();
        }
        return;
    }
    // Only the first target state is used; any further ones are ignored.
    const InstantTargetState& first = state.instantTargetStates.front();
    const InstantTargetInternal current(first, parameters);
    TrackingInfoInternal frame(state.frameId, state.timestamp);
    if (_observer) {
        _observer->trackingUpdatesBegin(ovrix::sdk::TrackingInfo(frame));
    }
    // The first tracked frame makes a new target and reports startedTracking. Later tracked frames
    // update that target in place and report didTrack.
    if (first.tracked) {
        if (_targetTracked) {
            _instantTarget->updateTrackingData(current);
            if (_observer) {
                _observer->didTrack(*_instantTarget);
            }
        } else {
            _targetTracked = true;
            _instantTarget = std::make_unique<InstantTargetInternal>(current);
            if (_observer) {
                _observer->startedTracking(*_instantTarget);
            }
        }
    } else if (_targetTracked) {
        reportTrackingStopped();
    }

    // Planes are handled only in Tracking. In any other state the frame moves the initialization
    // pose instead, which is made on first use and updated after that.
    if (getActiveInstantTrackingState() == InstantTrackingState::Tracking) {
        // The frame's planes are the only allocations of a steady tick.
        std::list<PlaneInternal> planes;
        for (const PlaneState& plane : state.planeStates) {
            planes.emplace_back(plane, parameters);
        }
        _knownPlanes.processTargets(std::move(planes));
        if (_observer) {
            for (PlaneInternal& plane : _knownPlanes.getNewTargets()) {
                _observer->recognizedPlane(plane);
            }
            for (PlaneInternal& plane : _knownPlanes.getTrackedTargets()) {
                _observer->trackedPlane(plane);
            }
            for (PlaneInternal& plane : _knownPlanes.getLostTargets()) {
                _observer->lostPlane(plane);
            }
        }
    } else {
        if (_initializationPose) {
            _initializationPose->updateTrackingData(first);
        } else {
            _initializationPose = std::make_unique<InitializationPoseInternal>(first, parameters);
        }
        // Set on every frame, since updateTrackingData takes only the target state.
        _initializationPose->setCameraRenderingParameters(parameters);
        if (_observer) {
            _observer->changedInitializationPose(*_initializationPose);
        }
    }
}

void InstantTrackerInternal::reportTrackingStopped() {
    _targetTracked = false;
    if (_observer) {
        _observer->stoppedTracking();
    }
    // An empty frame is processed so that the known planes come out as lost and are reported.
    _knownPlanes.processTargets(std::list<PlaneInternal>());
    if (_observer) {
        for (PlaneInternal& plane : _knownPlanes.getLostTargets()) {
            _observer->lostPlane(plane);
        }
    }
}

void InstantTrackerInternal::refreshResults() {
    // The tuple is handed out by reference, so its three lists are rewritten in place on each
    // tick. Their pointers stay valid until the tick that changes the objects they point at.
    std::list<InitializationPoseInternal*>& poses = std::get<0>(_results);
    std::list<InstantTargetInternal*>& targets = std::get<1>(_results);
    std::list<PlaneInternal*>& planes = std::get<2>(_results);
    // Refilled in place: a steady tick allocates nothing for them.
    if (_initializationPose && poses.empty()) {
        poses.push_back(_initializationPose.get());
    }
    if (_instantTarget) {
        // The target entry is overwritten because a new tracking run makes a new target. It stays
        // after tracking stops, pointing at the last target made.
        if (targets.empty()) {
            targets.push_back(_instantTarget.get());
        } else {
            targets.front() = _instantTarget.get();
        }
    }
    // Tracked planes overwrite the old entries one by one and the remainder is erased; for
    // example, three entries and two tracked planes leave two entries.
    auto out = planes.begin();
    for (PlaneInternal& plane : _knownPlanes.getTrackedTargets()) {
        if (out != planes.end()) {
            *out = &plane;
            ++out;
        } else {
            planes.push_back(&plane);
        }
    }
    planes.erase(out, planes.end());
}

void InstantTrackerInternal::reportDisabled() {
    // A refusal leaves the disable waiting for processState, which takes it up after its reports.
    if (!_turn.beginDisable()) {
        return;
    }
    // The loop repeats while another disable arrived meanwhile. The report is made only when
    // markReportedLost returns false, and _targetTracked stays set until the next tick clears it.
    do {
        // Only a tick changes the known planes (the update thread may be reading them): the
        // report is made from copies, and the next tick forgets them.
        if (_targetTracked && !_turn.markReportedLost()) {
            std::list<PlaneInternal> lost = _knownPlanes.lostOnEmptyFrame();
            if (_observer) {
                _observer->stoppedTracking();
                for (PlaneInternal& plane : lost) {
                    _observer->lostPlane(plane);
                }
            }
        }
    } while (_turn.takeWaitingDisable());
}

}  // namespace ovrix::universal_sdk
