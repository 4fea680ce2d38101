/*
 * Turns each tick's image state into reports through the tracker's target reports and relations,
 * relays the source's loading outcome to the observer as errors in the tracker's domain, and
 * reaches the engine only through the handlers the module installs. Those handlers sit behind a
 * shared pointer swapped whole under a small lock, so each operation takes one snapshot and calls
 * it unlocked. A cloud notice runs under the tracking-data lock, and a conflict it brings is
 * settled through a choice that closes before the notice returns.
 */
#include "sdk/tracking/trackers/ImageTrackerInternal.h"

#include "common/camera/CloudRecognitionData.h"
#include "sdk/runtime/support/CallGate.h"
#include "sdk/runtime/support/DeferredRelease.h"
#include "sdk/tracking/cloud/CloudRecognitionServiceInternal.h"
#include "sdk/tracking/collections/TargetCollectionResourceInternal.h"
#include "sdk/tracking/state/ImageState.h"
#include "sdk/tracking/trackers/ImageTrackerConfigurationInternal.h"

#include <utility>

namespace ovrix::universal_sdk {

using ovrix::sdk::CallStatus;
using ovrix::sdk::Error;
using ovrix::sdk::TargetInformations;

namespace {

const char* const kEngineIdentifier = "com.ovrix.paviskir_image_tracking_module";
const char* const kCollectionFailedToLoadMessage = "The associated image target collection failed to load";
const char* const kCollectionFailedExtractionMessage = "The associated image target collection failed extraction";

// Builds the default configuration once, on first use, as a function-local static, so the
// reference it returns outlives every tracker; a null configuration resolves to it, with every
// switch on and recognition-only off.
const ImageTrackerConfigurationInternal& configurationOrDefault(
    const std::shared_ptr<ImageTrackerConfigurationInternal>& configuration) {
    static const ImageTrackerConfigurationInternal defaults(
        ovrix::sdk::Enabled::On, ovrix::sdk::OnLoadedTriggerState::On, ovrix::sdk::OnErrorTriggerState::On,
        ovrix::sdk::OnDisabledTriggerState::On, ovrix::sdk::ImageRecognitionRangeExtension::On, false);
    return configuration ? *configuration : defaults;
}

// The choice between a cloud-recognized target and the loaded one, open while the notice that
// brought it runs: the module's solve works on the notice's data. The app's solver may call
// solve on any thread; a call after the notice does nothing.
class ConflictChoice {
public:
    // Keeps a raw pointer to the conflict, which the notice owns; close clears it before the
    // notice lets the conflict go, so a late solve from another thread finds null and returns.
    explicit ConflictChoice(ImageTrackerInternalHandlers::CloudRecognitionTargetConflict& conflict)
        : _conflict(&conflict) {}

    void solve(std::shared_ptr<TargetInformations> chosen) {
        const std::lock_guard<std::mutex> lock(_mutex);
        if (_conflict == nullptr || !_conflict->solve) {
            return;
        }
        CallStatus status = _conflict->solve(std::move(chosen));
        // Only the first failure is kept: a solver that calls solve twice, failing then
        // succeeding, still leaves the failed status for close.
        if (!status.success && _status.success) {
            _status = std::move(status);
        }
    }

    // Closes the choice; the first failed load, or success.
    CallStatus close() {
        const std::lock_guard<std::mutex> lock(_mutex);
        _conflict = nullptr;
        // Moves the status out; the scope calls this once, explicitly or from its destructor.
        return std::move(_status);
    }

private:
    std::mutex _mutex;
    // Guarded by _mutex.
    ImageTrackerInternalHandlers::CloudRecognitionTargetConflict* _conflict;
    CallStatus _status = CallStatus::Success();
};

// Closes a choice however the solver returns.
class ConflictChoiceScope {
public:
    explicit ConflictChoiceScope(std::shared_ptr<ConflictChoice> choice) : _choice(std::move(choice)) {}
    // Closes the choice if close was not called, for example when the solver throws, so a later
    // solve still finds the pointer cleared.
    ~ConflictChoiceScope() {
        if (_choice) {
            _choice->close();
        }
    }
    ConflictChoiceScope(const ConflictChoiceScope&) = delete;
    ConflictChoiceScope& operator=(const ConflictChoiceScope&) = delete;

    CallStatus close() {
        CallStatus status = _choice->close();
        _choice.reset();
        return status;
    }

private:
    std::shared_ptr<ConflictChoice> _choice;
};

}  // namespace

ImageTrackerInternal::ImageTrackerInternal(std::shared_ptr<TargetCollectionResourceInternal> resource,
                                           std::shared_ptr<ImageTrackerConfigurationInternal> configuration,
                                           std::shared_ptr<ovrix::sdk::ImageTrackerObserver> observer)
    : ImageTrackerInternal(std::move(resource), nullptr, configuration, std::move(observer)) {}

ImageTrackerInternal::ImageTrackerInternal(std::shared_ptr<CloudRecognitionServiceInternal> cloudService,
                                           std::shared_ptr<ImageTrackerConfigurationInternal> configuration,
                                           std::shared_ptr<ovrix::sdk::ImageTrackerObserver> observer)
    : ImageTrackerInternal(nullptr, std::move(cloudService), configuration, std::move(observer)) {}

// configurationOrDefault is called once per member because the configuration may be null; each
// call resolves to the same object, so the members agree.
ImageTrackerInternal::ImageTrackerInternal(std::shared_ptr<TargetCollectionResourceInternal> resource,
                                           std::shared_ptr<CloudRecognitionServiceInternal> cloudService,
                                           const std::shared_ptr<ImageTrackerConfigurationInternal>& configuration,
                                           std::shared_ptr<ovrix::sdk::ImageTrackerObserver> observer)
    : BaseTracker(kEngineIdentifier, configurationOrDefault(configuration)),
      _observer(std::move(observer)),
      _handlers(std::make_shared<const ImageTrackerInternalHandlers>()),
      _resource(std::move(resource)),
      _cloudService(std::move(cloudService)),
      _physicalTargetHeights(configurationOrDefault(configuration).getPhysicalTargetImageHeights()),
      _trackerEfficiencyMode(configurationOrDefault(configuration).getTrackerEfficiencyMode()),
      _maximumNumberOfConcurrentlyTrackableTargets(
          configurationOrDefault(configuration).getMaximumNumberOfConcurrentlyTrackableTargets()),
      _datasetCompletions(std::make_shared<CallGate>()) {
    // The extended targets and the three change thresholds live in the parameters, where the app's
    // later calls also write them; the constructor seeds them from the configuration.
    const ImageTrackerConfigurationInternal& settings = configurationOrDefault(configuration);
    _parameters.setExtendedTargets(settings.getExtendedTargets());
    _parameters.setOnDistanceChangedThreshold(settings.getDistanceChangedThreshold());
    _parameters.setOnRotationChangedThreshold(settings.getRotationChangedThreshold());
    _parameters.setOnTranslationChangedThreshold(settings.getTranslationChangedThreshold());
}

ImageTrackerInternal::~ImageTrackerInternal() {
    // Closed before anything else, so datasetCreated never runs on a tracker whose members are
    // being destroyed.
    _datasetCompletions->close();
    // A notice in flight holds its source's observer lock and may wait for the tracking-data
    // lock: the tracker leaves the lists before it takes that lock.
    _resource.leave(*this);
    if (_cloudService) {
        _cloudService->removeObserver(*this);
    }
    // It runs under the tracking-data lock, as a cloud notice does, so the two never interleave.
    const std::lock_guard<std::mutex> lock(_trackingDataMutex);
    reportTrackedTargetsLost();
}

void ImageTrackerInternal::setEnabled(bool enabled) {
    const DeferredRelease::Scope scope;
    _appEnabled.store(enabled);
    setEnabledInternal(enabled);
}

bool ImageTrackerInternal::isEnabled() const {
    return isEnabledInternal() && _appEnabled.load();
}

void ImageTrackerInternal::setExtendedTargets(const std::set<std::string>& targets) {
    _parameters.setExtendedTargets(targets);
}

void ImageTrackerInternal::stopExtendedTracking() {
    // A handler left empty, as in the default set the constructor installs, makes this do nothing
    // until the module installs its own.
    const std::shared_ptr<const ImageTrackerInternalHandlers> handlers = installedHandlers();
    if (handlers->stopExtendedTrackingHandler) {
        handlers->stopExtendedTrackingHandler();
    }
}

bool ImageTrackerInternal::isExtendedTrackingActive() {
    return _parameters.isExtendedTrackingActive();
}

void ImageTrackerInternal::setDistanceChangedThreshold(unsigned int millimetres) {
    _parameters.setOnDistanceChangedThreshold(millimetres);
}

void ImageTrackerInternal::setRotationChangedThreshold(float degrees) {
    _parameters.setOnRotationChangedThreshold(degrees);
}

void ImageTrackerInternal::setTranslationChangedThreshold(float threshold) {
    _parameters.setOnTranslationChangedThreshold(threshold);
}

std::string ImageTrackerInternal::getIdentifier() const {
    return "ImageTracker";
}

void ImageTrackerInternal::setHandlers(ImageTrackerInternalHandlers handlers) {
    const DeferredRelease::Scope scope;
    {
        // Replaced under the lock as a new shared object, so an operation already holding the old
        // snapshot finishes with it.
        const std::lock_guard<std::mutex> lock(_handlersMutex);
        _handlers = std::make_shared<const ImageTrackerInternalHandlers>(std::move(handlers));
    }
    // Registration comes after the lock is let go: the source may answer at once, and that answer
    // reads the handlers through installedHandlers, which would block on the same non-recursive
    // mutex if it were still held.
    _resource.observe(*this);
    if (_cloudService) {
        _cloudService->addObserver(*this);
        // Not loaded yet: no initialization request was sent.
        if (_cloudService->getLoadState() == 0) {
            _cloudService->load(nullptr);
        }
    }
}

std::shared_ptr<const ImageTrackerInternalHandlers> ImageTrackerInternal::installedHandlers() const {
    // Hands out a copy of the pointer so callers run the handlers without holding the lock.
    const std::lock_guard<std::mutex> lock(_handlersMutex);
    return _handlers;
}

std::shared_ptr<TargetCollectionResourceInternal> ImageTrackerInternal::getTargetCollectionResource() const {
    return _resource.get();
}

void ImageTrackerInternal::setTargetCollectionResource(std::shared_ptr<TargetCollectionResourceInternal> resource) {
    const DeferredRelease::Scope scope;
    _resource.replace(std::move(resource), *this);
}

std::optional<ovrix::sdk::Unit<int>::Millimeter> ImageTrackerInternal::getPhysicalHeightForTargetImage(
    const std::string& name) const {
    // Looked up by exact name; with an empty map every target gets nullopt.
    const auto found = _physicalTargetHeights.find(name);
    if (found == _physicalTargetHeights.end()) {
        return std::nullopt;
    }
    return found->second;
}

std::list<ImageTargetInternal>& ImageTrackerInternal::processState(
    const ImageState& state, ovrix::sdk::Matrix4& /*viewMatrix*/, ovrix::sdk::CameraRenderingParameters renderingParameters) {
    const DeferredRelease::Scope scope;
    for (const ImageTargetState& targetState : state.targetStates) {
        // Points at the engine's state unless the app configured a height for this target.
        const ImageTargetState* source = &targetState;
        const auto height = _physicalTargetHeights.find(targetState.name);
        if (height != _physicalTargetHeights.end()) {
            // One buffer serves every target with a configured height, refilled per target; the
            // pointer into it is used only by this iteration's addToFrame. With heights {poster:
            // 200 mm}, a state listing poster and card sends poster through the buffer with 200 mm
            // and card as it came.
            _configuredState = targetState;
            _configuredState.physicalTargetHeight = height->second;
            source = &_configuredState;
        }
        _knownTargets.addToFrame(*this, *source, renderingParameters).calculateDistanceToTarget();
    }
    const TrackingInfoInternal frame(state.frameId, state.timestamp);
    return _knownTargets.processFrame(frame, _observer.get(),
                                        [this](std::list<ImageTargetInternal>& tracked) {
                                            _relations.calculateDistancesBetweenTargets(
                                                tracked, _parameters.getOnDistanceChangedThreshold());
                                            _relations.calculateRotationBetweenTargets(
                                                tracked, _parameters.getOnRotationChangedThreshold());
                                            _relations.calculateTranslationBetweenTargets(
                                                tracked, _parameters.getOnTranslationChangedThreshold());
                                        });
}

void ImageTrackerInternal::evaluateExtendedTrackingQuality(std::list<ImageTargetInternal>& targets, bool newTargets) {
    const DeferredRelease::Scope scope;
    decltype(_knownTargets)::evaluateExtendedTrackingQuality(_observer.get(), targets, newTargets);
}

void ImageTrackerInternal::reportTrackedTargetsLost() {
    // An empty state with a zero camera angle and the back camera: no target is seen, so every
    // tracked one is reported lost; processState ignores the view matrix.
    const ImageState empty;
    ovrix::sdk::Matrix4 identity;
    processState(empty, identity, ovrix::sdk::CameraRenderingParameters(0.0f, ovrix::sdk::CameraPosition::Back));
}

void ImageTrackerInternal::doEnabledInternal(bool enabled) {
    const std::shared_ptr<const ImageTrackerInternalHandlers> handlers = installedHandlers();
    // The dataset is switched through the module first; only a disable then reports to the
    // observer.
    if (handlers->changeDatasetStateHandler) {
        handlers->changeDatasetStateHandler(*this, enabled);
    }
    if (!enabled) {
        _knownTargets.reportDisabled(_observer.get());
    }
}

void ImageTrackerInternal::targetCollectionResourceInitialized(const TargetCollectionResourceInternal& resource) {
    const DeferredRelease::Scope scope;
    const std::shared_ptr<const ImageTrackerInternalHandlers> handlers = installedHandlers();
    // Without the module's handler nothing is built and nothing reported.
    if (!handlers->createDatasetHandler) {
        return;
    }
    // The completion captures a raw this; wrapping it in the gate is what stops it from reaching
    // datasetCreated once the destructor has closed the gate.
    handlers->createDatasetHandler(*this, resource.getLocalFilePath(),
                                   CallGate::guard(_datasetCompletions,
                                                   [this](const CallStatus& status) { datasetCreated(status); }));
}

void ImageTrackerInternal::datasetCreated(const CallStatus& status) {
    const DeferredRelease::Scope scope;
    // A failed creation becomes error 6002, carrying the module's error as its cause.
    if (!status.success) {
        reportLoadingFailure(CollectionFailedExtraction, kCollectionFailedExtractionMessage, &status.error);
        return;
    }
    // On success the observer hears of the load before the dataset is switched on.
    if (_observer) {
        _observer->finishedLoadingTargets();
    }
    const std::shared_ptr<const ImageTrackerInternalHandlers> handlers = installedHandlers();
    if (handlers->changeDatasetStateHandler) {
        handlers->changeDatasetStateHandler(*this, true);
    }
}

void ImageTrackerInternal::targetCollectionResourceFailed(const TargetCollectionResourceInternal& /*resource*/,
                                                          const Error& error) {
    const DeferredRelease::Scope scope;
    // The error goes to the base tracker's errorLoading first, then to the observer as 6001 with
    // the resource's error as cause.
    errorLoading(error);
    reportLoadingFailure(CollectionFailedToLoad, kCollectionFailedToLoadMessage, &error);
}

void ImageTrackerInternal::targetCollectionResourceDestroyed() {
    const std::shared_ptr<const ImageTrackerInternalHandlers> handlers = installedHandlers();
    // The module drops its dataset before the slot lets the resource go.
    if (handlers->destroyDatasetHandler) {
        handlers->destroyDatasetHandler(*this);
    }
    _resource.release(*this);
}

void ImageTrackerInternal::cloudRecognitionServiceInitialized(const CloudRecognitionServiceInternal& /*service*/) {
    const DeferredRelease::Scope scope;
    const std::shared_ptr<const ImageTrackerInternalHandlers> handlers = installedHandlers();
    if (handlers->cloudServiceInitializedHandler) {
        handlers->cloudServiceInitializedHandler();
    }
}

void ImageTrackerInternal::cloudRecognitionServiceReceivedTrackingData(CloudRecognitionServiceInternal& service,
                                                                       CloudRecognitionData& data) {
    // Declared first: a release asked for by the app's solver or observer completes after the
    // tracking-data lock is let go.
    const DeferredRelease::Scope scope;
    // Held through the whole notice, including the app's solver, so the destructor's lost report
    // waits for it.
    const std::lock_guard<std::mutex> lock(_trackingDataMutex);
    const std::shared_ptr<const ImageTrackerInternalHandlers> handlers = installedHandlers();
    if (!handlers->createDatasetFromStreamHandler) {
        return;
    }
    ovrix::sdk::CallValue<std::unique_ptr<ImageTrackerInternalHandlers::CloudRecognitionTargetConflict>> built =
        handlers->createDatasetFromStreamHandler(service, data);
    // A failed build becomes 6002 with the module's error as cause, and no conflict is looked at.
    if (!built.status.success) {
        reportLoadingFailure(CollectionFailedExtraction, kCollectionFailedExtractionMessage, &built.status.error);
        return;
    }
    // A value means the new target conflicts with the loaded one; no value means no conflict, and
    // the load is reported finished right away.
    if (built.value) {
        ImageTrackerInternalHandlers::CloudRecognitionTargetConflict& conflict = *built.value;
        const auto choice = std::make_shared<ConflictChoice>(conflict);
        ConflictChoiceScope scope(choice);
        // The solver may answer on another thread or more than once; only answers given before the
        // scope closes reach the module.
        if (const auto solver = service.getTargetConflictSolver()) {
            solver(conflict.currentTarget, conflict.recognizedTarget,
                   [choice](std::shared_ptr<TargetInformations> chosen) { choice->solve(std::move(chosen)); });
        } else {
            // Without a solver the loaded target is kept.
            choice->solve(conflict.currentTarget);
        }
        // Closing here, rather than at the end of the block, yields the first failed solve so it
        // can be reported as 6002.
        const CallStatus solved = scope.close();
        if (!solved.success) {
            reportLoadingFailure(CollectionFailedExtraction, kCollectionFailedExtractionMessage, &solved.error);
            return;
        }
    }
    if (_observer) {
        _observer->finishedLoadingTargets();
    }
}

void ImageTrackerInternal::cloudRecognitionServiceFailed(CloudRecognitionServiceInternal& /*service*/,
                                                         const std::string& message) {
    const DeferredRelease::Scope scope;
    // 6003 carries the service's message and no cause, unlike the resource failures.
    const Error error(CloudRecognitionFailed, kErrorDomain, message);
    errorLoading(error);
    if (_observer) {
        _observer->failedLoadingTargets(error);
    }
}

ovrix::sdk::CloudRecognitionServiceConfiguration::TargetConflictSolver
ImageTrackerInternal::getCloudRecognitionServiceConflictSolutionHandler() {
    return {};
}

void ImageTrackerInternal::reportLoadingFailure(ErrorCode code, const std::string& message, const Error* cause) {
    // The cause is copied into a new owned Error; a null cause gives an error without one.
    const Error error(code, kErrorDomain, message, cause != nullptr ? std::make_unique<Error>(*cause) : nullptr);
    if (_observer) {
        _observer->failedLoadingTargets(error);
    }
}

}  // namespace ovrix::universal_sdk
