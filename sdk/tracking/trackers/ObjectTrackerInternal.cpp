/*
 * Bridges the app's ObjectTracker to an engine reached only through handlers the module installs.
 * The handlers are held as an immutable shared set that is swapped under a lock and copied out
 * before each call. Resource notices trigger dataset creation. Dataset creation completions come
 * back through a CallGate that the destructor closes. Update ticks feed tracked target states into
 * TargetReports, which tells the observer. Most entry points open a DeferredRelease scope so that
 * the app can release the tracker from a callback.
 */
#include "sdk/tracking/trackers/ObjectTrackerInternal.h"

#include "sdk/runtime/support/CallGate.h"
#include "sdk/runtime/support/DeferredRelease.h"
#include "sdk/tracking/TrackingInfoInternal.h"
#include "sdk/tracking/collections/TargetCollectionResourceInternal.h"
#include "sdk/tracking/state/ObjectState.h"
#include "sdk/tracking/trackers/ObjectTrackerConfigurationInternal.h"

#include <utility>

namespace ovrix::universal_sdk {

using ovrix::sdk::CallStatus;
using ovrix::sdk::Error;

namespace {

const char* const kObjectEngineIdentifier = "com.ovrix.paviskir_object_tracking_module";
const char* const kObjectCollectionFailedToLoadMessage = "The associated object target collection failed to load";
const char* const kObjectCollectionFailedExtractionMessage = "The associated object target collection failed extraction";

const ObjectTrackerConfigurationInternal& objectConfigurationOrDefault(
    const std::shared_ptr<ObjectTrackerConfigurationInternal>& configuration) {
    // Built on first use and shared by every tracker created without a configuration.
    static const ObjectTrackerConfigurationInternal defaults(
        ovrix::sdk::Enabled::On, ovrix::sdk::OnLoadedTriggerState::On, ovrix::sdk::OnErrorTriggerState::On,
        ovrix::sdk::OnDisabledTriggerState::On, ovrix::sdk::ImageRecognitionRangeExtension::On);
    return configuration ? *configuration : defaults;
}

}  // namespace

ObjectTrackerInternal::ObjectTrackerInternal(std::shared_ptr<TargetCollectionResourceInternal> resource,
                                             std::shared_ptr<ObjectTrackerConfigurationInternal> configuration,
                                             std::shared_ptr<ovrix::sdk::ObjectTrackerObserver> observer)
    : BaseTracker(kObjectEngineIdentifier, objectConfigurationOrDefault(configuration)),
      _observer(std::move(observer)),
      _handlers(std::make_shared<const ObjectTrackerInternalHandlers>()),
      _resource(std::move(resource)),
      _trackerEfficiencyMode(objectConfigurationOrDefault(configuration).getTrackerEfficiencyMode()),
      _maximumNumberOfConcurrentlyTrackableTargets(
          objectConfigurationOrDefault(configuration).getMaximumNumberOfConcurrentlyTrackableTargets()),
      _datasetCompletions(std::make_shared<CallGate>()) {
    // Extended targets go to the parameters object, whereas efficiency mode and the target maximum
    // are fixed in const members above.
    _parameters.setExtendedTargets(objectConfigurationOrDefault(configuration).getExtendedTargets());
}

ObjectTrackerInternal::~ObjectTrackerInternal() {
    // Closing the gate first keeps a late dataset completion from entering datasetCreated while
    // members are being torn down.
    _datasetCompletions->close();
    _resource.leave(*this);
    const ObjectState empty;
    ovrix::sdk::Matrix4 identity;
    // processState ignores the view matrix and reads the rendering parameters only for tracked
    // target states, so these values only fill the signature.
    processState(empty, identity, ovrix::sdk::CameraRenderingParameters(0.0f, ovrix::sdk::CameraPosition::Back));
}

void ObjectTrackerInternal::setEnabled(bool enabled) {
    const DeferredRelease::Scope scope;
    // The app flag is stored before setEnabledInternal runs, so isEnabled already reflects it
    // during the enable or disable work.
    _appEnabled.store(enabled);
    setEnabledInternal(enabled);
}

bool ObjectTrackerInternal::isEnabled() const {
    // True only while both the app's flag and the base tracker's own state are on.
    return isEnabledInternal() && _appEnabled.load();
}

void ObjectTrackerInternal::setExtendedTargets(const std::set<std::string>& targets) {
    _parameters.setExtendedTargets(targets);
}

void ObjectTrackerInternal::stopExtendedTracking() {
    // The handler set is copied out under the lock and called without it. A concurrent setHandlers
    // swaps the pointer, but this call keeps the old set alive until it returns.
    const std::shared_ptr<const ObjectTrackerInternalHandlers> handlers = installedHandlers();
    if (handlers->stopExtendedTrackingHandler) {
        handlers->stopExtendedTrackingHandler();
    }
}

bool ObjectTrackerInternal::isExtendedTrackingActive() {
    return _parameters.isExtendedTrackingActive();
}

void ObjectTrackerInternal::changeRecognitionType(std::string targetName,
                                                  ovrix::sdk::ObjectTrackerRecognitionType type,
                                                  std::function<void(CallStatus)> completion) {
    const DeferredRelease::Scope scope;
    const std::shared_ptr<const ObjectTrackerInternalHandlers> handlers = installedHandlers();
    if (handlers->changeRecognitionTypeHandler) {
        handlers->changeRecognitionTypeHandler(*this, std::move(targetName), type, std::move(completion));
    }
}

void ObjectTrackerInternal::updateAlignmentPose(ovrix::sdk::Matrix4 pose) {
    const std::shared_ptr<const ObjectTrackerInternalHandlers> handlers = installedHandlers();
    if (handlers->updateAlignmentPoseHandler) {
        handlers->updateAlignmentPoseHandler(pose);
    }
}

std::string ObjectTrackerInternal::getIdentifier() const {
    return "ObjectTracker";
}

void ObjectTrackerInternal::setHandlers(ObjectTrackerInternalHandlers handlers) {
    const DeferredRelease::Scope scope;
    {
        const std::lock_guard<std::mutex> lock(_handlersMutex);
        // The handlers are installed before observe. observe may answer at once into
        // targetCollectionResourceInitialized, which must find createDatasetHandler and takes
        // _handlersMutex again, so the lock is released first.
        _handlers = std::make_shared<const ObjectTrackerInternalHandlers>(std::move(handlers));
    }
    _resource.observe(*this);
}

std::shared_ptr<const ObjectTrackerInternalHandlers> ObjectTrackerInternal::installedHandlers() const {
    const std::lock_guard<std::mutex> lock(_handlersMutex);
    return _handlers;
}

std::shared_ptr<TargetCollectionResourceInternal> ObjectTrackerInternal::getTargetCollectionResource() const {
    return _resource.get();
}

void ObjectTrackerInternal::setTargetCollectionResource(std::shared_ptr<TargetCollectionResourceInternal> resource) {
    const DeferredRelease::Scope scope;
    _resource.replace(std::move(resource), *this);
}

std::list<ObjectTargetInternal>& ObjectTrackerInternal::processState(
    const ObjectState& state, ovrix::sdk::Matrix4& /*viewMatrix*/,
    ovrix::sdk::CameraRenderingParameters renderingParameters) {
    const DeferredRelease::Scope scope;
    for (const ObjectTargetState& targetState : state.targetStates) {
        if (!targetState.tracked) {
            continue;
        }
        // Untracked states were skipped above, so only tracked targets enter the frame and get
        // their distance computed.
        _knownTargets.addToFrame(*this, targetState, renderingParameters).calculateDistanceToTarget();
    }
    const TrackingInfoInternal frame(state.frameId, state.timestamp);
    return _knownTargets.processFrame(frame, _observer.get(),
                                        [](std::list<ObjectTargetInternal>& /*tracked*/) {});
}

void ObjectTrackerInternal::evaluateExtendedTrackingQuality(std::list<ObjectTargetInternal>& targets,
                                                            bool newTargets) {
    const DeferredRelease::Scope scope;
    // Static member of TargetReports: it works on the passed targets, not on _knownTargets.
    decltype(_knownTargets)::evaluateExtendedTrackingQuality(_observer.get(), targets, newTargets);
}

void ObjectTrackerInternal::doEnabledInternal(bool enabled) {
    const std::shared_ptr<const ObjectTrackerInternalHandlers> handlers = installedHandlers();
    // The module deactivates the dataset before the tracked objects are reported lost.
    if (handlers->changeDatasetStateHandler) {
        handlers->changeDatasetStateHandler(*this, enabled);
    }
    if (!enabled) {
        _knownTargets.reportDisabled(_observer.get());
    }
}

void ObjectTrackerInternal::targetCollectionResourceInitialized(const TargetCollectionResourceInternal& resource) {
    const DeferredRelease::Scope scope;
    const std::shared_ptr<const ObjectTrackerInternalHandlers> handlers = installedHandlers();
    // Without handlers the notice is dropped. setHandlers later observes the resource again, which
    // repeats the notice.
    if (!handlers->createDatasetHandler) {
        return;
    }
    // The raw this capture depends on the gate, which the destructor closes before any member is
    // destroyed.
    handlers->createDatasetHandler(*this, resource.getLocalFilePath(),
                                   CallGate::guard(_datasetCompletions,
                                                   [this](const CallStatus& status) { datasetCreated(status); }));
}

void ObjectTrackerInternal::datasetCreated(const CallStatus& status) {
    const DeferredRelease::Scope scope;
    if (!status.success) {
        // A failed creation is reported as error 1002 with the module's error as cause, and the
        // dataset state is left alone.
        reportLoadingFailure(CollectionFailedExtraction, kObjectCollectionFailedExtractionMessage, status.error);
        return;
    }
    // The observer hears that loading finished before the module is asked to activate the dataset.
    if (_observer) {
        _observer->finishedLoadingTargets();
    }
    const std::shared_ptr<const ObjectTrackerInternalHandlers> handlers = installedHandlers();
    if (handlers->changeDatasetStateHandler) {
        handlers->changeDatasetStateHandler(*this, true);
    }
}

void ObjectTrackerInternal::targetCollectionResourceFailed(const TargetCollectionResourceInternal& /*resource*/,
                                                           const Error& error) {
    const DeferredRelease::Scope scope;
    // The base tracker records the failure before the observer gets error 1001 with the resource's
    // error as cause.
    errorLoading(error);
    reportLoadingFailure(CollectionFailedToLoad, kObjectCollectionFailedToLoadMessage, error);
}

void ObjectTrackerInternal::targetCollectionResourceDestroyed() {
    const std::shared_ptr<const ObjectTrackerInternalHandlers> handlers = installedHandlers();
    // The dataset is destroyed before the slot releases the resource it came from.
    if (handlers->destroyDatasetHandler) {
        handlers->destroyDatasetHandler(*this);
    }
    _resource.release(*this);
}

void ObjectTrackerInternal::reportLoadingFailure(ErrorCode code, const std::string& message, const Error& cause) {
    if (_observer) {
        // The cause is copied into a heap Error nested under the new error in this tracker's
        // domain.
        _observer->failedLoadingTargets(Error(code, kErrorDomain, message, std::make_unique<Error>(cause)));
    }
}

}  // namespace ovrix::universal_sdk
