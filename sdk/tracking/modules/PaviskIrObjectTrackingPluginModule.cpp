/*
 * Connects object trackers to the engine and keeps the engine's object results for them to read. A
 * tracker's collection load runs on a loader thread: collectionLoaded either records a failure or
 * assigns the tracker a dataset id and sends the dataset to the engine. The engine's completion
 * then records the tracker's answer in `_pending`, and update() delivers it. Each step first
 * checks that the tracker's registration is still in `_trackers`, so once removeTracker drops an
 * entry, nothing more is recorded for it. The trackers' lock and the state lock are never held at
 * the same time.
 */
#include "sdk/tracking/modules/PaviskIrObjectTrackingPluginModule.h"

#include "common/camera/ManagedCameraFrame.h"
#include "engine/loader/PaviskIrResourceLoader.h"
#include "engine/map/DatasetProperties.h"
#include "engine/map/ReturnStatus.h"
#include "engine/service/PaviskIr3dInterface.h"
#include "engine/service/PvBaseCommandFactory.h"
#include "sdk/runtime/support/CallGate.h"
#include "sdk/tracking/engine_plugin/PaviskIrError.h"
#include "sdk/tracking/engine_plugin/PaviskIrGraphicsProcessingPluginModule.h"
#include "sdk/tracking/engine_plugin/PaviskIrPlugin.h"
#include "sdk/tracking/trackers/ObjectTrackerInternal.h"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace ovrix::universal_sdk {

using ovrix::sdk::CallStatus;
using ovrix::sdk::Error;

namespace {

const char* const kObjectModuleIdentifier = "com.ovrix.paviskir_object_tracking_module";
const char* const kObjectModuleDomain = "com.ovrix.computer_vision_interface";
const char* const kObjectHybridMapMessage =
    "The given target collection resource contains a hybrid map. "
    "Hybrid maps are not currently supported on the rendering API you've chosen.";
const char* const kNoObjectDatasetMessage = "Unable to find the dataset for the selected object tracker";

// Wraps the path in quotes inside the top-level message of a failed dataset creation.
std::string objectDatasetCreationMessage(const std::string& filePath) {
    return "Unable to create dataset from given target collection resource '" + filePath + "'.";
}

// The loader's or engine's code and message go into a nested error under the computer-vision
// domain; the top-level error always carries ObjectDatasetCreationFailed.
CallStatus objectDatasetCreationFailure(const std::string& filePath, int code, const std::string& message) {
    return CallStatus::Failure(createPaviskIrError(PaviskIrError::ObjectDatasetCreationFailed,
                                                   objectDatasetCreationMessage(filePath),
                                                   std::make_unique<Error>(code, kObjectModuleDomain, message)));
}

// The properties of one target that a recognition type or an extended flag changes; the other
// flags are always off.
keldra::DatasetProperties objectTargetProperties(const std::string& name, bool extended, std::int32_t type) {
    // Each field is set explicitly, so a property change sends a complete set of values for the
    // named target rather than only the changed one.
    keldra::DatasetProperties properties;
    properties.colorInvariant = false;
    properties.extended = extended;
    properties.spareFlag = false;
    properties.name = name;
    properties.type = type;
    return properties;
}

// An app's completion may be empty.
void answerObjectRequest(const PaviskIrObjectTrackingPluginModule::Completion& completion, const CallStatus& status) {
    // An empty completion is skipped silently, so a request made without one still goes to the
    // engine.
    if (completion) {
        completion(status);
    }
}

}  // namespace

PaviskIrObjectTrackingPluginModule::PaviskIrObjectTrackingPluginModule(PaviskIrPlugin& plugin)
    : _plugin(plugin),
      _pending(std::make_shared<PendingCompletions>()),
      _loadCallbacks(std::make_shared<CallGate>()) {
    // Starts disabled: addTracker and resume both enable the module, and nothing here disables it
    // again.
    setEnabled(false);
}

PaviskIrObjectTrackingPluginModule::~PaviskIrObjectTrackingPluginModule() {
    // No load answers any more (a callback that runs is waited for). The loads themselves are
    // waited for, not cancelled: a cancelled load's thread is let go, and one still reading when
    // the process ends would run into its teardown.
    _loadCallbacks->close();
    // The loaders are taken out under the lock and destroyed at the end of the function, outside
    // it, so waiting for a load to end never holds _loadersMutex. A createDataset that runs
    // meanwhile sees an empty list.
    std::vector<std::unique_ptr<keldra::PaviskIrResourceLoader>> loaders;
    {
        const std::lock_guard<std::mutex> lock(_loadersMutex);
        loaders.swap(_loaders);
    }
}

void PaviskIrObjectTrackingPluginModule::resume(unsigned int /*argument*/) {
    setEnabled(true);
}

void PaviskIrObjectTrackingPluginModule::cameraFramesAvailable(std::vector<ovrix::sdk::ManagedCameraFrame>& frames) {
    // A delivery whose first frame has no pose keeps the previous view matrix; later frames of the
    // delivery are never read.
    if (frames.empty() || !frames.front().hasPose()) {
        return;
    }
    // Inverted before the lock is taken, so the state lock only covers the assignment.
    ovrix::sdk::Matrix4 view = frames.front().getPose();
    view.invert();
    const std::lock_guard<std::mutex> lock(_stateMutex);
    _viewMatrix = view;
}

void PaviskIrObjectTrackingPluginModule::update() {
    _pending->deliver();
}

std::string PaviskIrObjectTrackingPluginModule::getIdentifier() const {
    return kObjectModuleIdentifier;
}

void PaviskIrObjectTrackingPluginModule::addTracker(BaseTracker& tracker) {
    auto* objectTracker = dynamic_cast<ObjectTrackerInternal*>(&tracker);
    if (objectTracker == nullptr) {
        return;
    }
    {
        const std::lock_guard<std::mutex> lock(_trackersMutex);
        // The registration is enrolled before the handlers are installed, so the first request a
        // handler makes already finds the tracker's entry.
        _trackers.push_back({&tracker, _pending->enroll()});
    }
    using namespace std::placeholders;
    // Every handler is bound to this module's address; removeTracker removes the one handler that
    // is kept on the tracker's parameters.
    objectTracker->setHandlers(ObjectTrackerInternalHandlers(
        std::bind(&PaviskIrObjectTrackingPluginModule::createDataset, this, _1, _2, _3),
        std::bind(&PaviskIrObjectTrackingPluginModule::destroyDataset, this, _1),
        std::bind(&PaviskIrObjectTrackingPluginModule::changeDatasetState, this, _1, _2),
        std::bind(&PaviskIrObjectTrackingPluginModule::stopExtendedTracking, this),
        std::bind(&PaviskIrObjectTrackingPluginModule::changeRecognitionType, this, _1, _2, _3, _4),
        std::bind(&PaviskIrObjectTrackingPluginModule::updateAlignmentPose, this, _1)));
    setEnabled(true);
}

void PaviskIrObjectTrackingPluginModule::removeTracker(BaseTracker& tracker) {
    if (auto* objectTracker = dynamic_cast<ObjectTrackerInternal*>(&tracker)) {
        // Must run before destroyDataset: that call forgets the dataset id, and changeDatasetState
        // then finds no id and does nothing.
        changeDatasetState(*objectTracker, false);
        destroyDataset(*objectTracker);
        // The handler would otherwise stay with the tracker, bound to this module.
        objectTracker->getParameters().removeExtendedTargetsChangedHandler(handlerId());
    }
    std::vector<Registration> withdrawn;
    {
        const std::lock_guard<std::mutex> lock(_trackersMutex);
        // All entries for this tracker are removed, together with any dataset id still mapped to
        // their registrations; that id is forgotten without a destroy command.
        for (auto it = _trackers.begin(); it != _trackers.end();) {
            if (it->tracker == &tracker) {
                withdrawn.push_back(it->registration);
                _datasetIds.erase(it->registration);
                it = _trackers.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Waits for a delivery on another thread that may be calling the tracker now.
    for (const Registration registration : withdrawn) {
        _pending->withdraw(registration);
    }
}

ObjectState PaviskIrObjectTrackingPluginModule::getTrackingState(ovrix::sdk::ObjectTracker& tracker) const {
    ObjectState result;
    const auto* objectTracker = dynamic_cast<const ObjectTrackerInternal*>(&tracker);
    long datasetId = 0;
    {
        const std::lock_guard<std::mutex> lock(_trackersMutex);
        if (objectTracker == nullptr || !datasetIdOfLocked(*objectTracker, datasetId)) {
            // A tracker that is not an ObjectTrackerInternal, or that has no dataset, gets a
            // default state with no frame id.
            return result;
        }
    }
    const std::lock_guard<std::mutex> lock(_stateMutex);
    result.frameId = _objectState.frameId;
    result.timestamp = _objectState.timestamp;
    const auto ofDataset = [datasetId](const ObjectTargetState& target) { return target.datasetId == datasetId; };
    // The matching targets are counted first so that the copy reserves exactly the space it needs.
    result.targetStates.reserve(static_cast<std::size_t>(
        std::count_if(_objectState.targetStates.begin(), _objectState.targetStates.end(), ofDataset)));
    std::copy_if(_objectState.targetStates.begin(), _objectState.targetStates.end(),
                 std::back_inserter(result.targetStates), ofDataset);
    return result;
}

ovrix::sdk::Matrix4 PaviskIrObjectTrackingPluginModule::getViewMatrix() const {
    const std::lock_guard<std::mutex> lock(_stateMutex);
    return _viewMatrix;
}

void PaviskIrObjectTrackingPluginModule::PaviskIr_onUpdate(keldra::State& state) {
    // Runs on the update thread. getTrackingState may read the state at the same moment, which is
    // why the whole update happens under the lock.
    const std::lock_guard<std::mutex> lock(_stateMutex);
    _objectState.update(state);
}

void PaviskIrObjectTrackingPluginModule::setSDKEdition(ovrix::sdk::SDKEdition edition) {
    _sdkEdition.store(edition);
}

void PaviskIrObjectTrackingPluginModule::createDataset(ObjectTrackerInternal& tracker, const std::string& filePath,
                                                       Completion completion) {
    Registration registration = 0;
    {
        const std::lock_guard<std::mutex> lock(_trackersMutex);
        registration = registrationOfLocked(tracker);
    }
    // A tracker that was never added, or was already removed, is not answered at all.
    if (registration == 0) {
        return;
    }
    // Edition value 1 loads with version 1; every other edition loads with version 0.
    const keldra::SDKVersion version{_sdkEdition.load() == static_cast<ovrix::sdk::SDKEdition>(1) ? 1 : 0};
    // Both callbacks copy the path and the completion, because the loader thread can run them
    // after this call has returned. The gate turns them into no-ops once the destructor has closed
    // it.
    auto loaded = CallGate::guard(_loadCallbacks, [this, registration, filePath, completion](
                                                      std::shared_ptr<keldra::DatasetBase> dataset, bool hasEdgeModel) {
        collectionLoaded(registration, filePath, completion, std::move(dataset), hasEdgeModel);
    });
    auto failed = CallGate::guard(_loadCallbacks, [this, registration, filePath, completion](
                                                      int code, const std::string& message) {
        collectionFailed(registration, filePath, completion, code, message);
    });
    // Declared before the lock, so finished loaders are destroyed after the lock is released.
    std::vector<std::unique_ptr<keldra::PaviskIrResourceLoader>> finished;
    const std::lock_guard<std::mutex> lock(_loadersMutex);
    // Loads that have reported are let go (their threads are joined when `finished` goes).
    const auto done = std::stable_partition(_loaders.begin(), _loaders.end(),
                                            [](const auto& loader) { return loader->isLoading(); });
    std::move(done, _loaders.end(), std::back_inserter(finished));
    _loaders.erase(done, _loaders.end());
    // The new loader is added under the lock, so the destructor's swap either sees it or happens
    // before it exists.
    _loaders.push_back(std::make_unique<keldra::PaviskIrResourceLoader>());
    _loaders.back()->loadMapCollection(filePath, std::move(loaded), std::move(failed), version);
}

void PaviskIrObjectTrackingPluginModule::collectionLoaded(Registration registration, const std::string& filePath,
                                                          const Completion& completion,
                                                          std::shared_ptr<keldra::DatasetBase> dataset,
                                                          bool hasEdgeModel) {
    // Without a graphics module nothing can draw the edge model's visibility.
    const std::shared_ptr<PaviskIrGraphicsProcessingPluginModule> graphics =
        hasEdgeModel ? _plugin.getGraphicsProcessingPluginModule() : nullptr;
    keldra::PvBaseCommandFactory* factory = _plugin.getInterface()->getCommandFactory();
    const std::lock_guard<std::mutex> lock(_trackersMutex);
    // The tracker was removed while its collection was loading: the dataset is dropped and nothing
    // is answered.
    if (!isRegisteredLocked(registration)) {
        return;
    }
    // Rejected before an id is drawn, so a refused load leaves the tracker's current dataset as it
    // is.
    if (hasEdgeModel && (!graphics || !graphics->isImplemented())) {
        _pending->record(registration, [completion] {
            answerObjectRequest(completion, CallStatus::Failure(createPaviskIrError(PaviskIrError::ObjectDatasetCreationFailed,
                                                                       kObjectHybridMapMessage, nullptr)));
        });
        return;
    }
    // Without a factory no id is assigned and the app gets no answer.
    if (factory == nullptr) {
        return;
    }
    // An id is drawn for every load; a tracker that has a dataset keeps its id.
    const long drawn = _plugin.getNextDatasetId();
    // The first load stores the id it draws. Example: if the tracker already has id 5 and 9 is
    // drawn, the emplace keeps 5, dataset 5 is destroyed, and the new dataset is set under 5; id 9
    // is never used.
    const long datasetId = _datasetIds.emplace(registration, drawn).first->second;
    if (datasetId != drawn) {
        // The dataset manager refuses an id that is taken: the old dataset goes first.
        send(factory->createDestroyDatasetCommand(datasetId));
    }
    // Sent under _trackersMutex so that destroy and set commands reach the engine in the same
    // order as the id changes.
    send(factory->createSetDatasetCommand(
        datasetId, std::move(dataset),
        [pending = _pending, registration, filePath, completion](keldra::ReturnStatus status) {
            pending->record(registration, [filePath, completion, status = std::move(status)] {
                // The engine's refusal becomes the nested error, with the creation-failed value as
                // its code and the engine's message as its text.
                constexpr int kRefused = static_cast<int>(PaviskIrError::ObjectDatasetCreationFailed);
                answerObjectRequest(completion, status.success ? CallStatus::Success()
                                                  : objectDatasetCreationFailure(filePath, kRefused, status.message));
            });
        }));
}

void PaviskIrObjectTrackingPluginModule::collectionFailed(Registration registration, const std::string& filePath,
                                                          const Completion& completion, int code,
                                                          const std::string& message) {
    // The failure is recorded under the lock. If removeTracker runs, either the entry is already
    // gone and nothing is recorded, or the answer is recorded and then dropped by withdraw.
    const std::lock_guard<std::mutex> lock(_trackersMutex);
    if (!isRegisteredLocked(registration)) {
        return;
    }
    _pending->record(registration, [filePath, completion, code, message] {
        answerObjectRequest(completion, objectDatasetCreationFailure(filePath, code, message));
    });
}

void PaviskIrObjectTrackingPluginModule::destroyDataset(ObjectTrackerInternal& tracker) {
    const std::lock_guard<std::mutex> lock(_trackersMutex);
    const Registration registration = registrationOfLocked(tracker);
    const auto entry = _datasetIds.find(registration);
    if (entry == _datasetIds.end()) {
        return;
    }
    // If the engine has no factory, no command is sent, but the id is still forgotten, so the
    // tracker counts as having no dataset.
    if (keldra::PvBaseCommandFactory* factory = _plugin.getInterface()->getCommandFactory()) {
        send(factory->createDestroyDatasetCommand(entry->second));
    }
    _datasetIds.erase(entry);
}

void PaviskIrObjectTrackingPluginModule::changeDatasetState(ObjectTrackerInternal& tracker, bool enabled) {
    // The tracker's settings are read before any lock is taken, because the module never calls a
    // tracker while holding one of its locks.
    const int maximum = tracker.maximumNumberOfConcurrentlyTrackableTargets();
    const bool lowPower = tracker.getTrackerEfficiencyMode() == ovrix::sdk::TrackerEfficiencyMode::EnergySaving;
    long datasetId = 0;
    {
        const std::lock_guard<std::mutex> lock(_trackersMutex);
        if (!datasetIdOfLocked(tracker, datasetId)) {
            return;
        }
    }
    keldra::PvBaseCommandFactory* factory = _plugin.getInterface()->getCommandFactory();
    if (factory == nullptr) {
        return;
    }
    // When enabling, the engine receives, in order: the target limit, the low-power mode, and the
    // activation. The extended-targets handler is registered against this dataset's id.
    if (enabled) {
        send(factory->createSetMaxNumberOfTargetsCommand(datasetId, maximum));
        tracker.getParameters().addExtendedTargetsChangedHandler(
            handlerId(), [this, datasetId](const std::set<std::string>& previous, const std::set<std::string>& current) {
                extendedTargetsChanged(datasetId, previous, current);
            });
        send(factory->createSetLowPowerModeCommand(lowPower));
        send(factory->createActivateDatasetCommand(datasetId));
        return;
    }
    send(factory->createDeactivateDatasetCommand(datasetId));
    {
        const std::lock_guard<std::mutex> lock(_stateMutex);
        // Cleared before the reset so that getTrackingState stops reporting targets from the
        // deactivated dataset. The object state is shared, so it empties for every tracker.
        _objectState = ObjectState();
    }
    send(factory->createResetCommand());
}

void PaviskIrObjectTrackingPluginModule::extendedTargetsChanged(long datasetId, const std::set<std::string>& previous,
                                                                const std::set<std::string>& current) const {
    keldra::PvBaseCommandFactory* factory = _plugin.getInterface()->getCommandFactory();
    if (factory == nullptr) {
        return;
    }
    // A name in both sets is switched off and on again.
    for (const std::string& name : previous) {
        send(factory->createChangeDatasetPropertiesForTargetCommand(datasetId, objectTargetProperties(name, false, 1)));
    }
    for (const std::string& name : current) {
        send(factory->createChangeDatasetPropertiesForTargetCommand(datasetId, objectTargetProperties(name, true, 1)));
    }
}

void PaviskIrObjectTrackingPluginModule::stopExtendedTracking() {
    // The factory is looked up before the lock. The stop commands are then sent under the lock,
    // one per dataset id, in registration order.
    keldra::PvBaseCommandFactory* factory = _plugin.getInterface()->getCommandFactory();
    if (factory == nullptr) {
        return;
    }
    const std::lock_guard<std::mutex> lock(_trackersMutex);
    for (const auto& entry : _datasetIds) {
        send(factory->createStopExtendedTrackingCommand(entry.second));
    }
}

void PaviskIrObjectTrackingPluginModule::changeRecognitionType(ObjectTrackerInternal& tracker,
                                                               const std::string& targetName,
                                                               ovrix::sdk::ObjectTrackerRecognitionType type,
                                                               Completion completion) {
    long datasetId = 0;
    Registration registration = 0;
    {
        const std::lock_guard<std::mutex> lock(_trackersMutex);
        registration = registrationOfLocked(tracker);
        // Clearing the registration lets one check below cover three cases: a tracker that is not
        // registered, one without a dataset, and an engine without a factory.
        if (!datasetIdOfLocked(tracker, datasetId)) {
            registration = 0;
        }
    }
    keldra::PvBaseCommandFactory* factory = _plugin.getInterface()->getCommandFactory();
    if (registration == 0 || factory == nullptr) {
        // This failure is answered immediately on the calling thread, not through update().
        answerObjectRequest(completion, CallStatus::Failure(createPaviskIrError(PaviskIrError::NoObjectDataset, kNoObjectDatasetMessage,
                                                                   nullptr)));
        return;
    }
    const auto requested = static_cast<std::int32_t>(type);
    // Example: a requested value of 2 is sent as 1; values 0 and 1 are sent unchanged.
    const std::int32_t sent = requested == 0 || requested == 1 ? requested : 1;
    send(factory->createChangeDatasetPropertiesForTargetCommand(
        datasetId, objectTargetProperties(targetName, false, sent),
        [pending = _pending, registration, targetName, completion = std::move(completion)](
            keldra::ReturnStatus status) {
            // The engine's reason stays in the engine's log.
            const bool success = status.success;
            pending->record(registration, [targetName, completion, success] {
                answerObjectRequest(completion,
                       success ? CallStatus::Success()
                               : CallStatus::Failure(createPaviskIrError(
                                     PaviskIrError::RecognitionTypeChangeFailed,
                                     "Unable to change the recognition type for the target " + targetName, nullptr)));
            });
        }));
}

void PaviskIrObjectTrackingPluginModule::updateAlignmentPose(ovrix::sdk::Matrix4 pose) {
    // Not tied to any tracker or dataset; with no factory the pose is dropped.
    if (keldra::PvBaseCommandFactory* factory = _plugin.getInterface()->getCommandFactory()) {
        send(factory->createUpdateAlignmentPoseCommand(pose));
    }
}

PaviskIrObjectTrackingPluginModule::Registration PaviskIrObjectTrackingPluginModule::registrationOfLocked(
    const BaseTracker& tracker) const {
    // A linear search that returns the first entry for the tracker.
    for (const Entry& entry : _trackers) {
        if (entry.tracker == &tracker) {
            return entry.registration;
        }
    }
    return 0;
}

bool PaviskIrObjectTrackingPluginModule::isRegisteredLocked(Registration registration) const {
    return std::any_of(_trackers.begin(), _trackers.end(),
                       [registration](const Entry& entry) { return entry.registration == registration; });
}

bool PaviskIrObjectTrackingPluginModule::datasetIdOfLocked(const BaseTracker& tracker, long& id) const {
    // A tracker with no registration is looked up under 0.
    const auto entry = _datasetIds.find(registrationOfLocked(tracker));
    if (entry == _datasetIds.end()) {
        return false;
    }
    id = entry->second;
    return true;
}

void PaviskIrObjectTrackingPluginModule::send(std::unique_ptr<keldra::PvBaseCommand> command) const {
    _plugin.getInterface()->sendCommand(std::move(command));
}

unsigned long PaviskIrObjectTrackingPluginModule::handlerId() const {
    // The module's address is used as the id, so every tracker's extended-targets handler from
    // this module shares one id, which removeTracker passes to remove it.
    return static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(this));
}

}  // namespace ovrix::universal_sdk
