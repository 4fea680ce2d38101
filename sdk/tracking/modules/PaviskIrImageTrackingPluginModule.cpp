/*
 * Connects image trackers to the engine. Each added tracker gets handlers bound to a fresh
 * registration, and those handlers queue engine commands through the plug-in's interface: they
 * load collection files or cloud-recognized images into datasets, activate or deactivate those
 * datasets, and switch extended tracking per target name. Answers to collection loads are parked
 * in _completions and reach trackers only when update() delivers them. On each engine state,
 * PaviskIr_onUpdate runs a kept bounding-box command whose completion rebuilds _imageState, and
 * getTrackingState filters that state by the tracker's dataset id. Handlers that reach the module
 * enter through _handlerCalls, which the destructor closes.
 */
#include "sdk/tracking/modules/PaviskIrImageTrackingPluginModule.h"

#include "common/camera/CloudRecognitionData.h"
#include "common/files/FileManager.h"
#include "engine/image_tracking/State.h"
#include "engine/loader/PaviskIrResourceLoader.h"
#include "engine/map/DatasetBase.h"
#include "engine/map/DatasetProperties.h"
#include "engine/map/ReturnStatus.h"
#include "engine/map/SDKVersion.h"
#include "engine/service/PaviskIr3dInterface.h"
#include "engine/service/PvBaseCommandFactory.h"
#include "sdk/runtime/support/CallGate.h"
#include "sdk/tracking/cloud/CloudRecognitionServiceInternal.h"
#include "sdk/tracking/cloud/TargetInformationsInternal.h"
#include "sdk/tracking/engine_plugin/PaviskIrError.h"
#include "sdk/tracking/engine_plugin/PaviskIrPlugin.h"
#include "sdk/tracking/state/RecordSlots.h"
#include "sdk/tracking/trackers/ImageTrackerInternal.h"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace ovrix::universal_sdk {

using ovrix::sdk::CallStatus;
using ovrix::sdk::CallValue;
using ovrix::sdk::Error;

namespace {

const char* const kIdentifier = "com.ovrix.paviskir_image_tracking_module";
// Domain of the inner error that carries the engine's refusal message when a set-dataset command
// fails.
const char* const kModuleDomain = "com.ovrix.computer_vision_interface";
// Cloud-recognized targets carry no rating of their own in a conflict.
constexpr int kConflictRating = 3;

// Wraps an optional cause into the error a tracker's collection completion receives: null when the
// file itself failed to load, an engine error when the set-dataset command was refused.
Error collectionDatasetError(const std::string& filePath, std::unique_ptr<Error> cause) {
    return createPaviskIrError(PaviskIrError::ImageDatasetCreationFailed,
                               "Unable to create dataset from given target collection resource '" + filePath + "'.",
                               std::move(cause));
}

}  // namespace

PaviskIrImageTrackingPluginModule::PaviskIrImageTrackingPluginModule(PaviskIrPlugin& plugin,
                                                                     const std::string& temporaryDirectory)
    : _temporaryDirectory(temporaryDirectory + "/paviskir_image_tracking/"),
      _plugin(plugin),
      _handlerCalls(std::make_shared<CallGate>()) {
    ovrix::common_code::FileManager::ensureDirectoryExistence(_temporaryDirectory);
    setEnabled(false);
}

PaviskIrImageTrackingPluginModule::~PaviskIrImageTrackingPluginModule() {
    // A tracker may outlive the module (the app keeps it after the SDK object has gone): its
    // handlers reach nothing from now on, and a call of one on another thread (a collection
    // loading on the resource's thread) is waited for.
    _handlerCalls->close();
}

std::string PaviskIrImageTrackingPluginModule::getIdentifier() const {
    return kIdentifier;
}

void PaviskIrImageTrackingPluginModule::setSDKEdition(ovrix::sdk::SDKEdition edition) {
    // Read on each collection load, so a change affects only files loaded afterwards.
    _sdkEdition.store(edition);
}

void PaviskIrImageTrackingPluginModule::cameraFrameSizeChanged(ovrix::sdk::Size<int> /*size*/) {
    // The size comes with the next frames, which decide on it.
    _frameSizeChanged.store(true);
}

void PaviskIrImageTrackingPluginModule::addTracker(BaseTracker& tracker) {
    // Trackers of any other kind are skipped here and in removeTracker alike.
    auto* image = dynamic_cast<ImageTrackerInternal*>(&tracker);
    if (image == nullptr) {
        return;
    }
    // Each addition gets a new registration, even for a tracker added twice. Handlers and dataset
    // ids follow the registration, so requests from an old one find nothing in _trackers and are
    // dropped.
    const Registration registration = _completions.enroll();
    {
        const std::lock_guard<std::mutex> lock(_trackersMutex);
        _trackers.push_back({image, registration});
    }
    // A loaded resource asks for its dataset from inside, so the tracker is listed first.
    image->setHandlers(handlersFor(registration));
    setEnabled(true);
}

void PaviskIrImageTrackingPluginModule::removeTracker(BaseTracker& tracker) {
    auto* image = dynamic_cast<ImageTrackerInternal*>(&tracker);
    if (image == nullptr) {
        return;
    }
    // Collects every registration of the tracker, since a tracker added more than once has several
    // entries.
    std::vector<Registration> removed;
    {
        // One turn of the lock: a dataset created meanwhile is either destroyed here or never
        // set.
        const std::lock_guard<std::mutex> lock(_trackersMutex);
        for (const TrackerEntry& entry : _trackers) {
            if (entry.tracker == image) {
                removed.push_back(entry.registration);
                // Queues the destroy and forgets the id; a registration that never got a dataset
                // sends nothing.
                destroyDatasetLocked(entry.registration);
            }
        }
        _trackers.erase(std::remove_if(_trackers.begin(), _trackers.end(),
                                       [image](const TrackerEntry& entry) { return entry.tracker == image; }),
                        _trackers.end());
    }
    // Waits for an answer being delivered to the tracker; later ones are dropped.
    for (const Registration registration : removed) {
        _completions.withdraw(registration);
    }
    // Else the tracker's parameters would keep calling into the module.
    image->getParameters().removeExtendedTargetsChangedHandler(extendedTargetsHandlerId());
}

// Builds the handlers in the order ImageTrackerInternalHandlers takes them: collection load,
// dataset destroy, activation change, a no-op, cloud target hand-over and extended-tracking stop.
// Each captures the registration rather than the tracker, so it acts only for the addition it was
// made for.
ImageTrackerInternalHandlers PaviskIrImageTrackingPluginModule::handlersFor(Registration registration) {
    const std::shared_ptr<CallGate>& gate = _handlerCalls;
    return ImageTrackerInternalHandlers(
        CallGate::guard(gate,
                        [this, registration](ImageTrackerInternal&, const std::string& filePath,
                                             std::function<void(CallStatus)> completion) {
                            createDataset(registration, filePath, std::move(completion));
                        }),
        CallGate::guard(gate, [this, registration](ImageTrackerInternal&) { destroyDataset(registration); }),
        CallGate::guard(gate,
                        [this, registration](ImageTrackerInternal& tracker, bool active) {
                            changeDatasetState(registration, tracker, active);
                        }),
        [] {},
        [this, gate, registration](const CloudRecognitionServiceInternal& service, const CloudRecognitionData& data) {
            // Enters the gate by hand instead of through guard because this handler must return a
            // value: a closed gate or a removed registration yields success with no conflict.
            const CallGate::Pass pass(*gate);
            if (!pass || !isRegistered(registration)) {
                return CallValue<std::unique_ptr<CloudRecognitionTargetConflict>>::SuccessCallValue(nullptr);
            }
            return createDatasetFromStream(service, data);
        },
        CallGate::guard(gate, [this, registration] {
            // Stops extended tracking on every tracker's collection dataset, not only this
            // registration's.
            if (isRegistered(registration)) {
                stopExtendedTracking();
            }
        }));
}

bool PaviskIrImageTrackingPluginModule::isRegistered(Registration registration) const {
    const std::lock_guard<std::mutex> lock(_trackersMutex);
    return isRegisteredLocked(registration);
}

// Caller must hold _trackersMutex.
bool PaviskIrImageTrackingPluginModule::isRegisteredLocked(Registration registration) const {
    return std::any_of(_trackers.begin(), _trackers.end(),
                       [registration](const TrackerEntry& entry) { return entry.registration == registration; });
}

// Loads the file without the lock, then under the lock drops the result if the registration was
// removed meanwhile. Otherwise it queues a set-dataset command whose answer is parked until
// update().
void PaviskIrImageTrackingPluginModule::createDataset(Registration registration, const std::string& filePath,
                                                      std::function<void(CallStatus)> completion) {
    const keldra::SDKVersion version{_sdkEdition.load() == static_cast<ovrix::sdk::SDKEdition>(1) ? 1 : 0};
    std::shared_ptr<keldra::DatasetBase> dataset;
    const bool loaded = keldra::PaviskIrResourceLoader::loadOXC(filePath, _temporaryDirectory, dataset, version);
    {
        const std::lock_guard<std::mutex> lock(_trackersMutex);
        if (!isRegisteredLocked(registration)) {
            // A removed registration gets no answer at all: its completion is dropped, not called
            // with a failure.
            return;
        }
        if (loaded) {
            const auto known = _trackerDatasetIds.find(registration);
            const bool reload = known != _trackerDatasetIds.end();
            // Example: a first load for registration r takes the plug-in's next id, say 7; a
            // second load for r reuses 7 and queues destroy 7 before set 7.
            const long datasetId = reload ? known->second : _plugin.getNextDatasetId();
            // emplace adds nothing on a reload, where the id is unchanged.
            _trackerDatasetIds.emplace(registration, datasetId);
            // The engine refuses an id it holds: a reload replaces the dataset under that id.
            if (reload) {
                send(_plugin.getInterface()->getCommandFactory()->createDestroyDatasetCommand(datasetId));
            }
            // The answer waits for update(): the completion runs inside the engine's command
            // drain, where the tracker could send no command of its own.
            send(_plugin.getInterface()->getCommandFactory()->createSetDatasetCommand(
                datasetId, std::move(dataset),
                [this, registration, filePath, completion = std::move(completion)](keldra::ReturnStatus status) {
                    // Only records a closure keyed by the registration; update() runs it later
                    // unless removeTracker withdrew that registration first.
                    _completions.record(registration, [filePath, completion, status = std::move(status)] {
                        if (status.success) {
                            completion(CallStatus::Success());
                            return;
                        }
                        // The engine's message becomes the cause inside the collection error,
                        // under kModuleDomain.
                        completion(CallStatus::Failure(collectionDatasetError(
                            filePath, std::make_unique<Error>(static_cast<int>(PaviskIrError::ImageDatasetCreationFailed),
                                                              kModuleDomain, status.message))));
                    });
                }));
            return;
        }
    }
    // Reached only when loading failed and the registration is still listed; it is called after
    // the lock is released, so the tracker may call back into the module.
    completion(CallStatus::Failure(collectionDatasetError(filePath, nullptr)));
}

void PaviskIrImageTrackingPluginModule::destroyDataset(Registration registration) {
    const std::lock_guard<std::mutex> lock(_trackersMutex);
    destroyDatasetLocked(registration);
}

// Caller holds _trackersMutex; queuing the destroy and erasing the id in one locked step keeps
// commands in the order of the map's changes.
void PaviskIrImageTrackingPluginModule::destroyDatasetLocked(Registration registration) {
    const auto known = _trackerDatasetIds.find(registration);
    if (known == _trackerDatasetIds.end()) {
        return;
    }
    send(_plugin.getInterface()->getCommandFactory()->createDestroyDatasetCommand(known->second));
    _trackerDatasetIds.erase(known);
}

// Copies the dataset id under the lock and sends commands without it. A tracker with no dataset
// yet changes nothing, so an activation that comes before its collection is set is not kept here.
void PaviskIrImageTrackingPluginModule::changeDatasetState(Registration registration, ImageTrackerInternal& tracker,
                                                           bool active) {
    long datasetId = 0;
    {
        const std::lock_guard<std::mutex> lock(_trackersMutex);
        const auto known = _trackerDatasetIds.find(registration);
        if (known == _trackerDatasetIds.end()) {
            return;
        }
        datasetId = known->second;
    }
    keldra::PvBaseCommandFactory& commands = *_plugin.getInterface()->getCommandFactory();
    ImageTrackerInternalParameter& parameters = tracker.getParameters();
    if (active) {
        // Sent on every activation, with the tracker's limit at that moment.
        send(commands.createSetMaxNumberOfTargetsCommand(datasetId, tracker.maximumNumberOfConcurrentlyTrackableTargets()));
        // Hears (nothing, the current set) at once.
        parameters.addExtendedTargetsChangedHandler(
            extendedTargetsHandlerId(),
            CallGate::guard(_handlerCalls, [this, datasetId](const std::set<std::string>& previous,
                                                             const std::set<std::string>& current) {
                changeExtendedTargets(datasetId, previous, current);
            }));
        // Engine-wide: the tracker activated last decides.
        send(commands.createSetLowPowerModeCommand(tracker.getTrackerEfficiencyMode() ==
                                                   ovrix::sdk::TrackerEfficiencyMode::EnergySaving));
        // Its completion sets _datasetActivated, so the next PaviskIr_onUpdate keeps the previous
        // image state.
        send(commands.createActivateDatasetCommand(datasetId,
                                                   [this](keldra::ReturnStatus) { _datasetActivated.store(true); }));
        return;
    }
    send(commands.createDeactivateDatasetCommand(datasetId));
    // Each extended target is switched off explicitly before the handler is removed, so none stays
    // extended in the inactive dataset.
    for (const std::string& name : parameters.getExtendedTargets()) {
        sendTargetProperties(datasetId, name, false);
    }
    parameters.removeExtendedTargetsChangedHandler(extendedTargetsHandlerId());
    // Every tracker sees no target until the next state.
    const std::lock_guard<std::mutex> lock(_stateMutex);
    _imageState = ImageState();
}

void PaviskIrImageTrackingPluginModule::changeExtendedTargets(long datasetId, const std::set<std::string>& previous,
                                                              const std::set<std::string>& current) {
    // A name in both sets goes off and on again.
    for (const std::string& name : previous) {
        sendTargetProperties(datasetId, name, false);
    }
    for (const std::string& name : current) {
        sendTargetProperties(datasetId, name, true);
    }
}

// Every property but name and extended is fixed, so the same command switches a target's extended
// tracking either way.
void PaviskIrImageTrackingPluginModule::sendTargetProperties(long datasetId, const std::string& name, bool extended) {
    keldra::DatasetProperties properties;
    properties.colorInvariant = false;
    properties.extended = extended;
    properties.spareFlag = false;
    properties.name = name;
    properties.type = 1;
    send(_plugin.getInterface()->getCommandFactory()->createChangeDatasetPropertiesForTargetCommand(datasetId,
                                                                                                    properties));
}

void PaviskIrImageTrackingPluginModule::stopExtendedTracking() {
    // Ids are copied under the lock and the commands sent after it is released.
    std::vector<long> datasetIds;
    {
        const std::lock_guard<std::mutex> lock(_trackersMutex);
        for (const auto& entry : _trackerDatasetIds) {
            datasetIds.push_back(entry.second);
        }
    }
    keldra::PvBaseCommandFactory& commands = *_plugin.getInterface()->getCommandFactory();
    for (const long datasetId : datasetIds) {
        send(commands.createStopExtendedTrackingCommand(datasetId));
    }
}

void PaviskIrImageTrackingPluginModule::cameraFramesAvailable(std::vector<ovrix::sdk::ManagedCameraFrame>& frames) {
    if (frames.empty()) {
        return;
    }
    // Only the first frame of the batch is looked at, both for its size and its pose.
    const ovrix::sdk::ManagedCameraFrame& first = frames.front();
    // exchange reads and clears the flag in one step, so each flagged change is answered by one
    // command from the first frame after it.
    if (_frameSizeChanged.exchange(false)) {
        const ovrix::sdk::Size<int> size = first.getColorMetadata().getPixelSize();
        bool extendedRange = false;
        {
            // The answer depends on the tracker's configuration alone; asked under the lock
            // because a tracker may be removed and go once the lock is let go.
            const std::lock_guard<std::mutex> lock(_trackersMutex);
            // HD recognition is on when any listed tracker asks for it at this size; with no
            // trackers it is off.
            extendedRange = std::any_of(_trackers.begin(), _trackers.end(), [size](const TrackerEntry& entry) {
                return entry.tracker->getExtendedRangeImageRecognitionActive(size.width, size.height);
            });
        }
        send(_plugin.getInterface()->getCommandFactory()->createSetHDRecognitionCommand(extendedRange));
    }
    if (first.hasPose()) {
        ovrix::sdk::Matrix4 view = first.getPose();
        // The frame's pose, inverted, becomes the matrix getViewMatrix returns.
        view.invert();
        const std::lock_guard<std::mutex> lock(_stateMutex);
        _viewMatrix = view;
    }
}

void PaviskIrImageTrackingPluginModule::update() {
    // Runs the recorded completions on the calling thread, while neither module mutex is held.
    _completions.deliver();
}

// Example: after an activate command completes, the next state returns at once and leaves
// _imageState as it was; the state after that rebuilds it.
void PaviskIrImageTrackingPluginModule::PaviskIr_onUpdate(keldra::State& state) {
    const std::lock_guard<std::mutex> lock(_stateMutex);
    // An activated dataset's targets are not in this state yet: keep the last image state.
    if (_datasetActivated.exchange(false)) {
        return;
    }
    keldra::PaviskIr3dInterface& engine = *_plugin.getInterface();
    // The completion runs before executeKeptCommand returns, on this thread, under the lock taken
    // above. The engine goes after the modules, so the command never outlives it.
    if (!_boundingBoxes) {
        // Created once and kept; executeKeptCommand reruns it on each state without building a new
        // command.
        _boundingBoxes = engine.getCommandFactory()->createGetBoundingBoxesCommand(
            [this](const std::map<std::string, ovrix::sdk::Rectangle<int>>& boxes) {
                _imageState.update(*_stateInUpdate, boxes);
            });
    }
    // The completion takes no state parameter, so the state is handed over through this pointer,
    // which is valid only during the execute call.
    _stateInUpdate = &state;
    engine.executeKeptCommand(*_boundingBoxes);
    _stateInUpdate = nullptr;
}

ImageState PaviskIrImageTrackingPluginModule::getTrackingState(ovrix::sdk::ImageTracker& tracker) const {
    ImageState state;
    getTrackingState(tracker, state);
    return state;
}

void PaviskIrImageTrackingPluginModule::getTrackingState(ovrix::sdk::ImageTracker& tracker, ImageState& result) const {
    // The result is reset first, so every early return leaves frame id -1 with no targets.
    result.frameId = -1;
    result.timestamp = ovrix::sdk::Timestamp();
    result.targetStates.clear();
    auto* image = dynamic_cast<ImageTrackerInternal*>(&tracker);
    if (image == nullptr) {
        return;
    }
    const CloudRecognitionServiceInternal* service = image->getCloudRecognitionService().get();
    long datasetId = 0;
    bool known = false;
    {
        const std::lock_guard<std::mutex> lock(_trackersMutex);
        // The tracker's latest registration holds its handlers.
        const auto entry = std::find_if(_trackers.rbegin(), _trackers.rend(),
                                        [image](const TrackerEntry& listed) { return listed.tracker == image; });
        if (entry != _trackers.rend()) {
            const auto dataset = _trackerDatasetIds.find(entry->registration);
            if (dataset != _trackerDatasetIds.end()) {
                datasetId = dataset->second;
                known = true;
            }
        }
        // Falls back to the cloud dataset only when the tracker's latest registration has no
        // collection dataset and its service id matches the one the cloud dataset was loaded for.
        if (!known && service != nullptr) {
            const unsigned long serviceId = service->getServiceId();
            const auto cloud =
                std::find_if(_cloudDatasetIds.begin(), _cloudDatasetIds.end(),
                             [serviceId](const CloudDataset& listed) { return listed.serviceId == serviceId; });
            if (cloud != _cloudDatasetIds.end()) {
                datasetId = cloud->datasetId;
                known = true;
            }
        }
    }
    if (!known) {
        return;
    }
    // Taken after _trackersMutex is released, so this method never holds both mutexes at once.
    const std::lock_guard<std::mutex> lock(_stateMutex);
    result.frameId = _imageState.frameId;
    result.timestamp = _imageState.timestamp;
    // Refilled in place: a record the caller's state held keeps its strings' storage.
    std::size_t count = 0;
    for (const ImageTargetState& target : _imageState.targetStates) {
        if (target.datasetId == datasetId) {
            // Example: the image state holds three targets, two of them from this dataset; slots 0
            // and 1 are filled and trimRecords cuts the vector to 2.
            recordSlot(result.targetStates, count++) = target;
        }
    }
    trimRecords(result.targetStates, count);
}

ovrix::sdk::Matrix4 PaviskIrImageTrackingPluginModule::getViewMatrix() const {
    const std::lock_guard<std::mutex> lock(_stateMutex);
    return _viewMatrix;
}

CallValue<std::unique_ptr<PaviskIrImageTrackingPluginModule::CloudRecognitionTargetConflict>>
PaviskIrImageTrackingPluginModule::createDatasetFromStream(const CloudRecognitionServiceInternal& service,
                                                           const CloudRecognitionData& data) {
    using Result = CallValue<std::unique_ptr<CloudRecognitionTargetConflict>>;
    const std::string& name = data.getTargetName();
    bool tracking = false;
    {
        const std::lock_guard<std::mutex> lock(_stateMutex);
        // Whether something is tracked is judged over every dataset's targets in the last image
        // state, not only the cloud dataset's.
        tracking = !_imageState.targetStates.empty();
    }
    if (!tracking) {
        CallStatus loaded = createDatasetAndLoadStreamedDataset(service, data);
        if (!loaded.success) {
            return Result::FailureCallValue(std::move(loaded.error));
        }
        return Result::SuccessCallValue(nullptr);
    }
    std::string current;
    {
        const std::lock_guard<std::mutex> lock(_trackersMutex);
        current = _currentCloudTargetName;
    }
    // Example: while a target is tracked and the current name is A, data named B returns a
    // conflict; data named A, or with no name, returns success and loads nothing.
    if (name.empty() || name == current) {
        return Result::SuccessCallValue(nullptr);
    }
    auto conflict = std::make_unique<CloudRecognitionTargetConflict>();
    conflict->currentTarget =
        std::make_shared<TargetInformationsInternal>(current, kConflictRating, data.getPhysicalHeight());
    conflict->recognizedTarget =
        std::make_shared<TargetInformationsInternal>(name, kConflictRating, data.getPhysicalHeight());
    // Refers to the notice's service and data: the tracker closes the conflict with the notice.
    conflict->solve = [this, gate = _handlerCalls, &service, &data,
                       name](std::shared_ptr<ovrix::sdk::TargetInformations> chosen) {
        const CallGate::Pass pass(*gate);
        if (!pass || chosen == nullptr || chosen->getName() != name) {
            return CallStatus::Success();
        }
        return createDatasetAndLoadStreamedDataset(service, data);
    };
    return Result::SuccessCallValue(std::move(conflict));
}

// Clears the old cloud dataset and claims a new id under the lock before the slow stream load, so
// that afterwards this load can tell whether a later one overtook it.
CallStatus PaviskIrImageTrackingPluginModule::createDatasetAndLoadStreamedDataset(
    const CloudRecognitionServiceInternal& service, const CloudRecognitionData& data) {
    long datasetId = 0;
    {
        const std::lock_guard<std::mutex> lock(_trackersMutex);
        keldra::PvBaseCommandFactory& commands = *_plugin.getInterface()->getCommandFactory();
        for (const CloudDataset& previous : _cloudDatasetIds) {
            // Each previous cloud dataset is deactivated, then destroyed, with both commands
            // queued in that order.
            send(commands.createDeactivateDatasetCommand(previous.datasetId));
            send(commands.createDestroyDatasetCommand(previous.datasetId));
        }
        _cloudDatasetIds.clear();
        datasetId = _plugin.getNextDatasetId();
        _cloudDatasetIds.push_back({service.getServiceId(), datasetId});
    }
    std::shared_ptr<keldra::DatasetBase> dataset;
    if (!keldra::PaviskIrResourceLoader::loadDatasetFromStream(data, dataset)) {
        // The id stays the service's: its trackers see no target until the next load.
        return CallStatus::Failure(createPaviskIrError(
            PaviskIrError::ImageDatasetCreationFailed,
            "Unable to create dataset from cloud recognized target '" + data.getTargetName() + "'.", nullptr));
    }
    const std::lock_guard<std::mutex> lock(_trackersMutex);
    // Another load may have replaced this one (and destroyed its id) while it was built.
    const bool current = std::any_of(_cloudDatasetIds.begin(), _cloudDatasetIds.end(),
                                     [datasetId](const CloudDataset& listed) { return listed.datasetId == datasetId; });
    if (!current) {
        // An overtaken load reports success even though its dataset is discarded.
        return CallStatus::Success();
    }
    keldra::PvBaseCommandFactory& commands = *_plugin.getInterface()->getCommandFactory();
    send(commands.createSetDatasetCommand(datasetId, std::move(dataset)));
    send(commands.createActivateDatasetCommand(datasetId, [this](keldra::ReturnStatus) { _datasetActivated.store(true); }));
    // The cloud dataset tracks one target at a time.
    send(commands.createSetMaxNumberOfTargetsCommand(datasetId, 1));
    // Written under _trackersMutex, the same lock createDatasetFromStream reads it under.
    _currentCloudTargetName = data.getTargetName();
    return CallStatus::Success();
}

void PaviskIrImageTrackingPluginModule::send(std::unique_ptr<keldra::PvBaseCommand> command) {
    _plugin.getInterface()->sendCommand(std::move(command));
}

unsigned long PaviskIrImageTrackingPluginModule::extendedTargetsHandlerId() const {
    // Derived from the module's address, so each module instance adds and removes only its own
    // handler on a tracker's parameters.
    return static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(this));
}

}  // namespace ovrix::universal_sdk
