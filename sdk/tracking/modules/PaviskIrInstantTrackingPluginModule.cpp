/*
 * Connects instant trackers to the engine: it turns their requests (state changes, saving and
 * loading maps, screen hit tests, point clouds) into engine commands and feeds device motion and
 * camera pose availability into tracking. addTracker enrolls a tracker with the shared completion
 * queue, and gives it handlers bound to that registration. Engine answers are passed to record
 * under that registration instead of being called directly, and update calls deliver. Each tracker
 * entry may hold a dataset id, claimed from the plugin on first need and reused by later saves,
 * loads and starts. _trackersMutex guards the entries and the active tracker, and _stateMutex
 * guards the engine's reported state.
 */
#include "sdk/tracking/modules/PaviskIrInstantTrackingPluginModule.h"

#include "common/logging/Logger.h"
#include "common/math/Matrix4.h"
#include "common/math/Vector3.h"
#include "engine/foundation/SaturatingCast.h"
#include "engine/loader/PaviskIrResourceLoader.h"
#include "engine/map/DatasetBase.h"
#include "engine/map/DatasetProperties.h"
#include "engine/serialization/PointXYZ.h"
#include "engine/service/PaviskIr3dInterface.h"
#include "engine/service/PvBaseCommandFactory.h"
#include "sdk/runtime/platform/PlatformTrackingModule.h"
#include "sdk/tracking/engine_plugin/PaviskIrError.h"
#include "sdk/tracking/engine_plugin/PaviskIrPlugin.h"
#include "sdk/tracking/targets/InstantTargetRestorationConfigurationInternal.h"
#include "sdk/tracking/trackers/InstantTrackerInternal.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

namespace ovrix::universal_sdk {

using ovrix::sdk::CallStatus;
using ovrix::sdk::Error;
using ovrix::sdk::InstantTrackingState;
using ovrix::sdk::Point3D;

namespace {

// What the dataset manager answers for an id that names no dataset: a reset destroys the
// instant map, so a load that destroys the tracker's earlier map finds it gone.
const char* const kNoInstantDatasetToDestroy = "collection to destroy was not valid / already deleted";

// Why a state change goes nowhere.
const char* const kTrackerNotServed = "the instant tracking module does not serve this tracker.";
const char* const kNoEngine = "the engine takes no commands.";

// Every bit of the category tag is set, so plane detection errors are logged under all categories.
constexpr auto kInstantModuleLogCategories = static_cast<common_code::CategoryTag>(~0ull);

// The engine's points are handed to the app with y and z exchanged: (x, y, z) -> (x, z, -y).
const ovrix::sdk::Matrix4& instantEngineToSdkAxes() {
    // A function-local static, built once on first call and shared by every conversion after it.
    static const ovrix::sdk::Matrix4 axes = ovrix::sdk::Matrix4().rotateX(-90.0f);
    return axes;
}

// Applies the axis rotation to one engine point. For example, an engine point (1, 2, 3) comes out
// near (1, 3, -2), within float rounding.
Point3D<float> instantPointToSdkAxes(float x, float y, float z) {
    ovrix::sdk::Vector3 point(x, y, z);
    point.apply(instantEngineToSdkAxes());
    return {point.x, point.y, point.z};
}

// Whether the app's screen coordinate, truncated toward zero, is an int: finite, above
// INT_MIN - 1 and below INT_MAX + 1 (compared in double, where both are exact).
bool truncatesToInt(float value) {
    // Widening to double keeps the bounds exact, since float cannot hold INT_MAX + 1 apart from
    // its neighbours. For example, 3e9 fails here, while -2147483648.5 passes and truncates to
    // INT_MIN.
    const auto wide = static_cast<double>(value);
    return std::isfinite(wide) && wide > -2147483649.0 && wide < 2147483648.0;
}

// Bits of the app's filter outside PlaneTypeAll are dropped, so the engine only sees plane types
// it knows.
keldra::PlaneType instantPlaneFilterForEngine(ovrix::sdk::PlaneFilter filter) {
    return static_cast<keldra::PlaneType>(static_cast<std::uint8_t>(filter) & keldra::PlaneTypeAll);
}

// Hulls only matter when detection is on: detection off always gives Off, whatever convexHulls
// says.
keldra::PlaneDetection::Mode instantPlaneDetectionMode(bool detection, bool convexHulls) {
    if (!detection) {
        return keldra::PlaneDetection::Off;
    }
    return convexHulls ? keldra::PlaneDetection::PlanesWithHulls : keldra::PlaneDetection::Planes;
}

// The properties of a restored map that may grow: extended tracking of every target.
keldra::DatasetProperties expandableInstantMap() {
    // Sent after a restored map is activated, only when the restoration configuration allows
    // expansion.
    keldra::DatasetProperties properties;
    properties.colorInvariant = false;
    properties.extended = true;
    properties.spareFlag = false;
    properties.name = "*";
    properties.type = 1;
    return properties;
}

// Every load failure shares this prefix, so the path and the engine's own message both reach the
// app.
Error instantTargetLoadError(PaviskIrError code, const std::string& path, const std::string& engineMessage) {
    return createPaviskIrError(code,
                               "Internal error encountered when loading an instant target from '" + path +
                                   "':" + engineMessage,
                               nullptr);
}

}  // namespace

// Holds references to the plugin and both parameter objects, so all three must outlive the module.
PaviskIrInstantTrackingPluginModule::PaviskIrInstantTrackingPluginModule(
    PaviskIrPlugin& plugin, ovrix::sdk::RuntimeParameters& runtimeParameters,
    ovrix::sdk::CameraParameters& cameraParameters)
    : _plugin(plugin), _runtimeParameters(runtimeParameters), _cameraParameters(cameraParameters) {}

PaviskIrInstantTrackingPluginModule::~PaviskIrInstantTrackingPluginModule() = default;

// Only the first frame is checked. Its pose flag later picks ExternalPose or Instant mode when
// tracking starts. An empty batch leaves the previous value.
void PaviskIrInstantTrackingPluginModule::cameraFramesAvailable(std::vector<ovrix::sdk::ManagedCameraFrame>& frames) {
    if (!frames.empty()) {
        _framesHavePose.store(frames.front().hasPose());
    }
}

// Runs the answers recorded for registrations that are still enrolled. This is the point where
// success and error callbacks reach the app.
void PaviskIrInstantTrackingPluginModule::update() {
    _completions->deliver();
}

std::string PaviskIrInstantTrackingPluginModule::getIdentifier() const {
    return "com.ovrix.paviskir_instant_tracking_module";
}

// Only one tracker can be active at a time.
bool PaviskIrInstantTrackingPluginModule::canAddActiveTracker() const {
    const std::lock_guard<std::mutex> lock(_trackersMutex);
    return _activeTracker == nullptr;
}

void PaviskIrInstantTrackingPluginModule::setActiveTracker(BaseTracker& tracker) {
    const std::lock_guard<std::mutex> lock(_trackersMutex);
    _activeTracker = &tracker;
}

// The argument is ignored: whichever tracker is active is cleared.
void PaviskIrInstantTrackingPluginModule::resetActiveTracker(BaseTracker& /*tracker*/) {
    const std::lock_guard<std::mutex> lock(_trackersMutex);
    _activeTracker = nullptr;
}

// Trackers of any other kind are ignored, so no entry, handler or command is made for them.
void PaviskIrInstantTrackingPluginModule::addTracker(BaseTracker& base) {
    auto* tracker = dynamic_cast<InstantTrackerInternal*>(&base);
    if (tracker == nullptr) {
        return;
    }
    InstantTrackerInternalParameter& parameters = tracker->getParameters();
    // Each handler is called at once with the tracker's value.
    parameters.addDeviceHeightAboveGroundHandler(handlerId(),
                                                 [this](float height) { _deviceHeightAboveGround.store(height); });
    // Each orientation change becomes an engine command carrying the angle in degrees as a double.
    parameters.addInstantTrackingPlaneOrientationChangedHandler(handlerId(), [this](float degrees) {
        send([degrees](keldra::PvBaseCommandFactory& factory) {
            return factory.createSetInstantTrackingPlaneOrientationCommand(static_cast<double>(degrees));
        });
    });

    // The plane filter and detection mode are read once, when the tracker is added, and sent
    // before the tracker is enrolled.
    const keldra::PlaneType filter = instantPlaneFilterForEngine(parameters.getPlaneFilter());
    const keldra::PlaneDetection::Mode mode =
        instantPlaneDetectionMode(parameters.isPlaneDetectionEnabled(), parameters.isConvexHullEnabled());
    send([filter](keldra::PvBaseCommandFactory& factory) { return factory.createSetPlaneFilterCommand(filter); });
    send([mode](keldra::PvBaseCommandFactory& factory) {
        // The mode command's answer has no caller to return to, hence the log-only error below.
        return factory.createSetPlaneDetectionModeCommand(mode, [](keldra::ReturnStatus status) {
            if (!status.success) {
                // Nobody asked: the app learns of it from the log only.
                const Error error = createPaviskIrError(
                    PaviskIrError::PlaneDetectionModeChangeFailed,
                    "Internal error encountered during changing the plane detection mode: " + status.message, nullptr);
                common_code::Logger::log(common_code::LoggerLevelTag::Error, kInstantModuleLogCategories, "%s",
                                         error.getFormattedDescription().c_str());
            }
        });
    });

    // The registration is enrolled before the entry exists, so answers to its commands have a
    // place to be recorded.
    const Registration registration = _completions->enroll();
    std::vector<Entry> replaced;
    {
        const std::lock_guard<std::mutex> lock(_trackersMutex);
        // A tracker taken again keeps its map but answers to its new handlers only.
        replaced = takeEntriesLocked(*tracker);
        // Example: a tracker added, started on dataset 7, then added again gets a new registration
        // but keeps dataset 7 from its last earlier entry.
        _trackers.push_back(Entry{tracker, registration, replaced.empty() ? std::nullopt : replaced.back().datasetId});
    }
    // The old registrations are withdrawn only after the lock is released.
    withdraw(replaced);

    // Asks for the tracker's current state at once, and starts restoring a saved map.
    tracker->setHandlers(handlersFor(registration));
    setEnabled(true);
    // EnergySaving is the only efficiency mode that turns the engine's low power mode on.
    const bool lowPower = tracker->getTrackerEfficiencyMode() == ovrix::sdk::TrackerEfficiencyMode::EnergySaving;
    send([lowPower](keldra::PvBaseCommandFactory& factory) { return factory.createSetLowPowerModeCommand(lowPower); });
    // The tracker is made active last, after its entry, handlers and engine settings are in place.
    const std::lock_guard<std::mutex> lock(_trackersMutex);
    _activeTracker = tracker;
}

// Parameter handlers go first, so no height or orientation update follows into a tracker being
// removed.
void PaviskIrInstantTrackingPluginModule::removeTracker(BaseTracker& base) {
    auto* tracker = dynamic_cast<InstantTrackerInternal*>(&base);
    if (tracker == nullptr) {
        return;
    }
    InstantTrackerInternalParameter& parameters = tracker->getParameters();
    parameters.removeDeviceHeightAboveGroundHandler(handlerId());
    parameters.removeInstantTrackingPlaneOrientationChangedHandler(handlerId());
    resetActiveTracker(base);
    std::vector<Entry> removed;
    {
        const std::lock_guard<std::mutex> lock(_trackersMutex);
        removed = takeEntriesLocked(*tracker);
    }
    // Withdrawing the registrations drops any answers still queued for them.
    withdraw(removed);
}

// Callers must hold _trackersMutex. Every entry naming this tracker is removed and returned in
// list order, and an empty result means none were held.
std::vector<PaviskIrInstantTrackingPluginModule::Entry> PaviskIrInstantTrackingPluginModule::takeEntriesLocked(
    const InstantTrackerInternal& tracker) {
    std::vector<Entry> taken;
    for (auto entry = _trackers.begin(); entry != _trackers.end();) {
        if (entry->tracker == &tracker) {
            taken.push_back(*entry);
            entry = _trackers.erase(entry);
        } else {
            ++entry;
        }
    }
    return taken;
}

void PaviskIrInstantTrackingPluginModule::withdraw(const std::vector<Entry>& entries) {
    // Outside the lock: a delivery running on another thread, which this waits for, may be
    // calling into the module from an answer.
    for (const Entry& entry : entries) {
        // Each registration of the taken entries is withdrawn one by one.
        _completions->withdraw(entry.registration);
    }
}

// Initialization and tracking state are both read from the same _instantState copy.
InstantState PaviskIrInstantTrackingPluginModule::getInitializationState() const {
    const std::lock_guard<std::mutex> lock(_stateMutex);
    return _instantState;
}

InstantState PaviskIrInstantTrackingPluginModule::getTrackingState() const {
    const std::lock_guard<std::mutex> lock(_stateMutex);
    return _instantState;
}

void PaviskIrInstantTrackingPluginModule::getInitializationState(InstantState& state) const {
    const std::lock_guard<std::mutex> lock(_stateMutex);
    state = _instantState;
}

void PaviskIrInstantTrackingPluginModule::getTrackingState(InstantState& state) const {
    const std::lock_guard<std::mutex> lock(_stateMutex);
    state = _instantState;
}

// Empty motion data sends nothing.
void PaviskIrInstantTrackingPluginModule::deviceRotationEventAvailable(const ovrix::sdk::DeviceRotationEvent& event) {
    const ovrix::sdk::DeviceMotionData& data = event.getDeviceMotionData();
    if (!data) {
        return;
    }
    // The translation comes first, so the result is T(0, 0, height) multiplied by the device
    // rotation, placing the rotated frame at the last reported height.
    ovrix::sdk::Matrix4 orientation;
    orientation.translate(0.0f, 0.0f, _deviceHeightAboveGround.load());
    orientation *= ovrix::sdk::Matrix4(data.get());
    // The engine takes the array over.
    std::unique_ptr<float[]> values(new float[16]);
    std::copy(orientation.get(), orientation.get() + 16, values.get());
    // make runs inside send before it returns, so capturing the local array by reference is
    // enough. If no engine is available, the array is freed here.
    send([&values](keldra::PvBaseCommandFactory& factory) {
        return factory.createUpdateOrientationCommand(std::move(values));
    });
}

// Engine state updates are merged under _stateMutex, so the getters never see a partly updated
// state.
void PaviskIrInstantTrackingPluginModule::PaviskIr_onUpdate(keldra::State& state) {
    const std::lock_guard<std::mutex> lock(_stateMutex);
    _instantState.update(state);
}

// Tracking can always be started; there is no precondition to check.
CallStatus PaviskIrInstantTrackingPluginModule::canStartTracking() const {
    return CallStatus::Success();
}

// Only Initializing and Tracking send commands. Any other requested state returns Success without
// a command and without calling the completion.
CallStatus PaviskIrInstantTrackingPluginModule::changeInstantTrackingState(
    Registration registration, InstantTrackingState requested,
    InstantTrackerInternalHandlers::StateChangeCompletion completion) {
    // The local copy of the shared pointer is captured by the engine answers, so the queue
    // outlives the module if an answer arrives late.
    const std::shared_ptr<PendingCompletions> completions = _completions;
    // A change the module cannot ask the engine for fails at once: the tracker hears why.
    const auto refuse = [&completion, requested](const char* reason) {
        const CallStatus failed = CallStatus::Failure(createPaviskIrError(
            PaviskIrError::InstantTrackingStateChangeFailed,
            std::string("Internal error encountered during changing the instant target state: ") + reason, nullptr));
        if (completion) {
            completion(failed, requested);
        }
        return failed;
    };
    // The id is not claimed here: a tracker without a map just resets.
    if (requested == InstantTrackingState::Initializing) {
        const EntryView entry = viewEntry(registration, false);
        if (!entry.held) {
            return refuse(kTrackerNotServed);
        }
        // The tracker's own map is deactivated before the reset. Only a failed deactivation is
        // reported, as a failed change back to Initializing.
        if (entry.datasetId) {
            send([&](keldra::PvBaseCommandFactory& factory) {
                return factory.createDeactivateDatasetCommand(
                    *entry.datasetId, [completions, registration, completion](keldra::ReturnStatus status) {
                        if (status.success) {
                            return;
                        }
                        Error error = createPaviskIrError(
                            PaviskIrError::InstantTrackingStateChangeFailed,
                            "Internal error encountered during changing the instant target state: " + status.message,
                            nullptr);
                        completions->record(registration, [completion, error = std::move(error)] {
                            completion(CallStatus::Failure(error), InstantTrackingState::Initializing);
                        });
                    });
            });
        }
        // The reset answer always reports success.
        const bool sent = send([&](keldra::PvBaseCommandFactory& factory) {
            return factory.createResetCommand([completions, registration, completion] {
                completions->record(registration, [completion] {
                    completion(CallStatus::Success(), InstantTrackingState::Initializing);
                });
            });
        });
        // Only the reset's send result is checked. When there is no engine, the deactivation above
        // was not sent either.
        if (!sent) {
            return refuse(kNoEngine);
        }
    } else if (requested == InstantTrackingState::Tracking) {
        // The map's id is claimed here, so that no other module's dataset is given it.
        const EntryView entry = viewEntry(registration, true);
        if (!entry.held) {
            return refuse(kTrackerNotServed);
        }
        // Tracking uses ExternalPose when the latest camera frames carried a pose, and Instant
        // otherwise.
        const keldra::TrackMode mode = _framesHavePose.load() ? keldra::TrackMode::ExternalPose
                                                              : keldra::TrackMode::Instant;
        const bool sent = send([&](keldra::PvBaseCommandFactory& factory) {
            return factory.createStartMapCommand(*entry.datasetId, mode, [completions, registration, completion] {
                completions->record(registration, [completion] {
                    completion(CallStatus::Success(), InstantTrackingState::Tracking);
                });
            });
        });
        if (!sent) {
            return refuse(kNoEngine);
        }
    }
    // Success here means the commands were sent. The outcome comes later through the completion.
    return CallStatus::Success();
}

// Saves the tracker's map to path. Success or failure reaches the app through the completion
// queue, never directly from the engine's answer.
void PaviskIrInstantTrackingPluginModule::saveCurrentScene(Registration registration, const std::string& path,
                                                           std::function<void(const std::string&)> success,
                                                           std::function<void(Error&)> error) {
    // Claiming means a tracker that never started still gets an id to save under.
    const EntryView entry = viewEntry(registration, true);
    if (!entry.held) {
        return;
    }
    // A registration that is not held returns above without calling either callback.
    const std::shared_ptr<PendingCompletions> completions = _completions;
    send([&](keldra::PvBaseCommandFactory& factory) {
        return factory.createSaveDatasetCommand(
            *entry.datasetId, path,
            [completions, registration, path, success = std::move(success),
             error = std::move(error)](keldra::ReturnStatus status) {
                if (status.success) {
                    completions->record(registration, [success, path] { success(path); });
                    return;
                }
                Error failure = createPaviskIrError(
                    PaviskIrError::InstantTargetSaveFailed,
                    "Internal error encountered when saving the current instant target: " + status.message, nullptr);
                // The error callback takes a non-const Error&, so the lambda is mutable, letting
                // it pass its own copy.
                completions->record(registration, [error, failure = std::move(failure)]() mutable { error(failure); });
            });
    });
}

// Loads a saved map from path and installs it under the tracker's dataset id. The order is:
// destroy the old map, read the file, set the map, activate it, then optionally allow it to grow.
void PaviskIrInstantTrackingPluginModule::loadScene(
    Registration registration, const std::string& path,
    const InstantTargetRestorationConfigurationInternal& restorationConfiguration,
    std::function<void(const std::string&)> success, std::function<void(const Error&)> error) {
    // On a first load the entry has no id: a fresh one is claimed and hadDatasetId is false, so
    // nothing is destroyed.
    const EntryView entry = viewEntry(registration, true);
    if (!entry.held) {
        return;
    }
    const long datasetId = *entry.datasetId;
    const std::shared_ptr<PendingCompletions> completions = _completions;
    if (entry.hadDatasetId) {
        // The loaded map takes the id of the one it replaces.
        send([&](keldra::PvBaseCommandFactory& factory) {
            return factory.createDestroyDatasetCommand(
                datasetId, [completions, registration, path, error](keldra::ReturnStatus status) {
                    // A missing dataset counts as destroyed: a reset may already have removed the
                    // instant map. Any other failure is reported as a load error.
                    if (status.success || status.message == kNoInstantDatasetToDestroy) {
                        return;
                    }
                    Error failure =
                        instantTargetLoadError(PaviskIrError::InstantTargetPreviousDatasetDestructionFailed, path, status.message);
                    completions->record(registration, [error, failure = std::move(failure)] { error(failure); });
                });
        });
    }

    std::shared_ptr<keldra::DatasetBase> dataset;
    // An empty path is treated as not loadable without touching the loader.
    const bool loaded =
        !path.empty() && keldra::PaviskIrResourceLoader::loadMapCollection(path, dataset, keldra::SDKVersion{0});
    if (!completions->isEnrolled(registration)) {
        // The tracker went while the file was read.
        return;
    }
    if (!loaded) {
        // Not an engine answer: told at once, on the thread that asked.
        error(createPaviskIrError(PaviskIrError::InstantTargetPathNotLoadable,
                                  "Unable to load instant target from path '" + path + "'.", nullptr));
        return;
    }
    // Setting the map and activating it are separate commands, sent in this order with the same
    // id. Both send their failures through the queue.
    send([&](keldra::PvBaseCommandFactory& factory) {
        return factory.createSetInstantMapCommand(
            datasetId, dataset,
            [completions, registration, path, success = std::move(success), error](keldra::ReturnStatus status) {
                if (status.success) {
                    completions->record(registration, [success, path] { success(path); });
                    return;
                }
                Error failure = instantTargetLoadError(PaviskIrError::InstantTargetDatasetSetFailed, path, status.message);
                completions->record(registration, [error, failure = std::move(failure)] { error(failure); });
            });
    });
    send([&](keldra::PvBaseCommandFactory& factory) {
        return factory.createActivateDatasetCommand(
            datasetId, [completions, registration, path, error](keldra::ReturnStatus status) {
                if (status.success) {
                    return;
                }
                Error failure = instantTargetLoadError(PaviskIrError::InstantTargetActivationFailed, path, status.message);
                completions->record(registration, [error, failure = std::move(failure)] { error(failure); });
            });
    });
    // Any other expansion policy keeps the loaded map's properties as loaded.
    if (restorationConfiguration.getInstantTargetExpansionPolicy() == ovrix::sdk::InstantTargetExpansionPolicy::Allow) {
        send([&](keldra::PvBaseCommandFactory& factory) {
            return factory.createChangeDatasetPropertiesForTargetCommand(datasetId, expandableInstantMap());
        });
    }
}

// Hit-tests a screen point against the tracker's map. Every path calls the callback exactly once:
// at once with false when there is nothing to test, or through the queue with the engine's answer.
void PaviskIrInstantTrackingPluginModule::convertScreenCoordinate(
    Registration registration, ovrix::sdk::Point<float> point,
    std::function<void(bool, Point3D<float>)> callback) {
    const EntryView entry = viewEntry(registration, false);
    if (!entry.held) {
        // The handlers of a tracker the module let go of: nothing to hit.
        callback(false, Point3D<float>{});
        return;
    }
    // A frame size of zero or less would make the division below meaningless, so it is checked
    // first.
    const ovrix::sdk::Size<int> frameSize = _cameraParameters.getCameraFrameSize();
    if (frameSize.width <= 0 || frameSize.height <= 0) {
        // No frame yet: nothing to hit.
        callback(false, Point3D<float>{});
        return;
    }
    if (!truncatesToInt(point.x) || !truncatesToInt(point.y)) {
        // Not a position on any screen: nothing to hit, and nothing to convert.
        callback(false, Point3D<float>{});
        return;
    }
    // The range check above means these casts only truncate, never saturate.
    const ovrix::sdk::Point<int> screen{keldra::saturatingCast<int>(point.x), keldra::saturatingCast<int>(point.y)};
    const ovrix::sdk::Point<int> camera = ovrix::sdk::PlatformTrackingModule::convertScreenCoordinateToCameraFrameCoordinate(
        screen, _runtimeParameters.getSurfaceSize(), frameSize, _runtimeParameters.getCameraToSurfaceAngle());
    // The engine takes coordinates as fractions of the frame. For example, camera (320, 240) in a
    // 640×480 frame gives (0.5, 0.5).
    const float x = static_cast<float>(camera.x) / static_cast<float>(frameSize.width);
    const float y = static_cast<float>(camera.y) / static_cast<float>(frameSize.height);
    // No id is claimed for a hit test: without its own map, the tracker queries the plugin's
    // dataset.
    const long datasetId = entry.datasetId ? *entry.datasetId : _plugin.getDatasetId();
    const std::shared_ptr<PendingCompletions> completions = _completions;
    const bool sent = send([&](keldra::PvBaseCommandFactory& factory) {
        return factory.createGetPoint3dCommand(
            datasetId, x, y,
            [completions, registration, callback = std::move(callback)](std::optional<Point3D<float>> hit,
                                                                         std::optional<Point3D<float>> /*normal*/) {
                const bool found = hit.has_value();
                // A hit is turned into SDK axes. Without a hit, a zero point is sent with found
                // false.
                const Point3D<float> answer = found ? instantPointToSdkAxes(hit->x, hit->y, hit->z) : Point3D<float>{};
                completions->record(registration, [callback, found, answer] { callback(found, answer); });
            });
    });
    if (!sent) {
        // No engine to ask: the callback was not handed on.
        callback(false, Point3D<float>{});
    }
}

// Fetches the map's points, turns each into SDK axes in the engine's order, and queues the list
// for the app. A tracker that is not held gets no callback.
void PaviskIrInstantTrackingPluginModule::requestCurrentPointCloud(
    Registration registration, std::function<void(const std::vector<Point3D<float>>&)> callback) {
    const EntryView entry = viewEntry(registration, false);
    if (!entry.held) {
        return;
    }
    // As in the hit test, the plugin's dataset is used when the tracker has no id of its own.
    const long datasetId = entry.datasetId ? *entry.datasetId : _plugin.getDatasetId();
    const std::shared_ptr<PendingCompletions> completions = _completions;
    send([&](keldra::PvBaseCommandFactory& factory) {
        return factory.createGetPointCloudCommand(
            datasetId,
            [completions, registration, callback = std::move(callback)](std::vector<keldra::PointXYZ>& points) {
                std::vector<Point3D<float>> cloud;
                cloud.reserve(points.size());
                for (const keldra::PointXYZ& point : points) {
                    cloud.push_back(instantPointToSdkAxes(point.x, point.y, point.z));
                }
                completions->record(registration,
                                    [callback, cloud = std::move(cloud)] { callback(cloud); });
            });
    });
}

// Every handler except canStartTracking carries the registration, so a tracker re-added with new
// handlers never gets answers meant for its earlier ones.
InstantTrackerInternalHandlers PaviskIrInstantTrackingPluginModule::handlersFor(Registration registration) {
    using Handlers = InstantTrackerInternalHandlers;
    return Handlers(
        [this] { return canStartTracking(); },
        [this, registration](InstantTrackerInternal&, InstantTrackingState requested,
                             Handlers::StateChangeCompletion completion) {
            return changeInstantTrackingState(registration, requested, std::move(completion));
        },
        [this, registration](InstantTrackerInternal&, const std::string& path,
                             std::function<void(const std::string&)> success, std::function<void(Error&)> error) {
            saveCurrentScene(registration, path, std::move(success), std::move(error));
        },
        [this, registration](InstantTrackerInternal&, const std::string& path,
                             InstantTargetRestorationConfigurationInternal& configuration,
                             std::function<void(const std::string&)> success,
                             std::function<void(const Error&)> error) {
            loadScene(registration, path, configuration, std::move(success), std::move(error));
        },
        [this, registration](ovrix::sdk::Point<float> point, std::function<void(bool, Point3D<float>)> callback) {
            convertScreenCoordinate(registration, point, std::move(callback));
        },
        [this, registration](std::function<void(const std::vector<Point3D<float>>&)> callback) {
            requestCurrentPointCloud(registration, std::move(callback));
        });
}

// A registration with no entry returns a default view, with held false and no id.
PaviskIrInstantTrackingPluginModule::EntryView PaviskIrInstantTrackingPluginModule::viewEntry(
    Registration registration, bool claim) {
    const std::lock_guard<std::mutex> lock(_trackersMutex);
    const auto entry = std::find_if(_trackers.begin(), _trackers.end(),
                                    [registration](const Entry& held) { return held.registration == registration; });
    if (entry == _trackers.end()) {
        return {};
    }
    EntryView view;
    view.held = true;
    // Recorded before any claim, so callers can tell a reused id from one assigned in this call.
    view.hadDatasetId = entry->datasetId.has_value();
    // The id is only assigned while the lock is held, so two calls cannot claim two ids for one
    // entry.
    if (claim && !entry->datasetId) {
        entry->datasetId = _plugin.getNextDatasetId();
    }
    view.datasetId = entry->datasetId;
    return view;
}

// Builds and sends one engine command. It returns false without calling make when there is no
// interface or no command factory.
template <typename Make>
bool PaviskIrInstantTrackingPluginModule::send(Make make) const {
    keldra::PaviskIr3dInterface* engine = _plugin.getInterface();
    keldra::PvBaseCommandFactory* factory = engine != nullptr ? engine->getCommandFactory() : nullptr;
    if (factory == nullptr) {
        return false;
    }
    engine->sendCommand(make(*factory));
    return true;
}

// The module's address serves as the handler id, so the handlers added in addTracker and removed
// in removeTracker match, and two live modules never share an id.
unsigned long PaviskIrInstantTrackingPluginModule::handlerId() const {
    return static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(this));
}

}  // namespace ovrix::universal_sdk
