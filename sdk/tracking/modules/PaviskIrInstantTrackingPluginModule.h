#pragma once

#include "common/core/CallStatus.h"
#include "common/core/Error.h"
#include "common/core/Point.h"
#include "common/core/Point3D.h"
#include "sdk/runtime/parameters/CameraParameters.h"
#include "sdk/runtime/parameters/RuntimeParameters.h"
#include "sdk/runtime/plugins/InstantTrackingPluginModule.h"
#include "sdk/tracking/InstantTrackingState.h"
#include "sdk/tracking/engine_plugin/PaviskIrEngineModule.h"
#include "sdk/tracking/modules/PendingCompletions.h"
#include "sdk/tracking/state/InstantState.h"
#include "sdk/tracking/trackers/InstantTrackerInternalHandlers.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace ovrix::universal_sdk {

class InstantTargetRestorationConfigurationInternal;
class InstantTrackerInternal;
class PaviskIrPlugin;

// The engine plug-in's instant tracking module, "com.ovrix.paviskir_instant_tracking_module":
// the only way an engine-backed instant tracker reaches the engine. It installs handlers into
// each instant tracker it takes and turns the tracker's requests (start a map or reset, save
// the map, load a saved one, hit-test a screen point, read the point cloud) into engine
// commands; it forwards the tracker's settings (device height, plane orientation, plane
// detection and filter, low power) and every device rotation; and it keeps the instant state
// of the engine's last processed frame for the computer-vision service.
//
// Each tracker it takes gets an entry: the registration its answers go to and, once its map was
// started, saved or loaded, the engine dataset id of that map. The first map start claims a
// fresh id from the plug-in, so no image or object dataset can be given the same one; saves,
// hit tests and point clouds then address it, and a load reuses it after destroying the dataset
// under it. Removing the tracker forgets the entry (the engine keeps the dataset).
//
// Answers to a tracker (its state changes, saves, loads, hit tests, point clouds) are recorded
// when the engine runs the command and delivered from update(), on the update thread outside
// every engine lock; those of a tracker removed meanwhile are dropped, and the handlers a
// removed tracker still holds do nothing.
//
// Threads: frames on the camera thread, rotations on the device-motion thread, engine states,
// the state reads and update() on the update thread, trackers and their handlers on any
// thread. One lock guards the trackers' entries and the active tracker; it is never held while
// a command is sent or a tracker called. Another guards the instant state.
class PaviskIrInstantTrackingPluginModule : public ovrix::sdk::InstantTrackingPluginModule,
                                            public PaviskIrEngineModule {
public:
    PaviskIrInstantTrackingPluginModule(PaviskIrPlugin& plugin, ovrix::sdk::RuntimeParameters& runtimeParameters,
                                        ovrix::sdk::CameraParameters& cameraParameters);
    ~PaviskIrInstantTrackingPluginModule() override;
    PaviskIrInstantTrackingPluginModule(const PaviskIrInstantTrackingPluginModule&) = delete;
    PaviskIrInstantTrackingPluginModule& operator=(const PaviskIrInstantTrackingPluginModule&) = delete;

    // PluginModule. Only the first frame of a delivery counts: whether it carries a device
    // pose decides how the next map starts.
    void cameraFramesAvailable(std::vector<ovrix::sdk::ManagedCameraFrame>& frames) override;
    // Delivers the answers the engine gave since the last update.
    void update() override;

    // TrackingPluginModule. One active tracker at a time.
    std::string getIdentifier() const override;
    bool canAddActiveTracker() const override;
    void setActiveTracker(BaseTracker& tracker) override;
    // Clears the active tracker, whichever tracker is given.
    void resetActiveTracker(BaseTracker& tracker) override;
    // Takes an instant tracker (others are ignored): forwards its settings, installs its
    // handlers and makes it the active tracker. The engine hears, in order, the plane
    // orientation, the plane filter, the plane detection mode, the reset that the tracker's
    // first state request makes, and the low-power mode.
    void addTracker(BaseTracker& tracker) override;
    // Stops following the tracker's settings, clears the active tracker and forgets the
    // tracker's entry; its pending answers are dropped, and when this returns none runs.
    void removeTracker(BaseTracker& tracker) override;

    // Copies of the instant state of the last processed frame (default before the first).
    InstantState getInitializationState() const override;
    void getInitializationState(InstantState& state) const override;
    void getTrackingState(InstantState& state) const override;
    InstantState getTrackingState() const override;

    // PaviskIrEngineModule: the device orientation, raised by the device height above ground,
    // to the engine.
    void deviceRotationEventAvailable(const ovrix::sdk::DeviceRotationEvent& event) override;
    // keldra::UpdateCallback: the instant state of the processed frame.
    void PaviskIr_onUpdate(keldra::State& state) override;

private:
    using Registration = PendingCompletions::Registration;

    struct Entry {
        InstantTrackerInternal* tracker;
        Registration registration;
        // Absent until the tracker's map was started, saved or loaded.
        std::optional<long> datasetId;
    };

    // The handler bodies, bound to a tracker's registration. Those of a registration the
    // module no longer holds, and those that meet an engine taking no commands, send nothing:
    // a state change fails at once (1008, with the reason) and a screen point has no hit at
    // once; saves, loads and point clouds are not answered. A screen point is also answered
    // "no hit" at once, nothing sent, when there is no camera frame yet or a coordinate is not
    // finite or lies beyond the range of int.
    ovrix::sdk::CallStatus canStartTracking() const;
    ovrix::sdk::CallStatus changeInstantTrackingState(Registration registration, ovrix::sdk::InstantTrackingState requested,
                                                      InstantTrackerInternalHandlers::StateChangeCompletion completion);
    void saveCurrentScene(Registration registration, const std::string& path,
                          std::function<void(const std::string&)> success,
                          std::function<void(ovrix::sdk::Error&)> error);
    void loadScene(Registration registration, const std::string& path,
                   const InstantTargetRestorationConfigurationInternal& restorationConfiguration,
                   std::function<void(const std::string&)> success,
                   std::function<void(const ovrix::sdk::Error&)> error);
    void convertScreenCoordinate(Registration registration, ovrix::sdk::Point<float> point,
                                 std::function<void(bool, ovrix::sdk::Point3D<float>)> callback);
    void requestCurrentPointCloud(Registration registration,
                                  std::function<void(const std::vector<ovrix::sdk::Point3D<float>>&)> callback);

    InstantTrackerInternalHandlers handlersFor(Registration registration);
    // Removes the tracker's entries from the list, with _trackersMutex held.
    std::vector<Entry> takeEntriesLocked(const InstantTrackerInternal& tracker);
    // Drops the entries' pending answers, waiting for a delivery on another thread; without
    // _trackersMutex.
    void withdraw(const std::vector<Entry>& entries);

    // Whether the module holds the registration, and the dataset id of its entry (with
    // `claim`, a fresh one from the plug-in when it has none), read under the lock.
    struct EntryView {
        bool held = false;
        std::optional<long> datasetId;
        // The entry had its id before this call.
        bool hadDatasetId = false;
    };
    EntryView viewEntry(Registration registration, bool claim);

    // Hands the command `make` builds with the engine's factory to the engine's queue; false,
    // `make` not called, when the engine has no factory.
    template <typename Make>
    bool send(Make make) const;
    unsigned long handlerId() const;

    PaviskIrPlugin& _plugin;
    ovrix::sdk::RuntimeParameters& _runtimeParameters;
    ovrix::sdk::CameraParameters& _cameraParameters;
    // Until a tracker sets it: the default of the instant tracker's configuration.
    std::atomic<float> _deviceHeightAboveGround{1.0f};
    std::atomic<bool> _framesHavePose{false};

    mutable std::mutex _stateMutex;
    InstantState _instantState;  // guarded by _stateMutex

    mutable std::mutex _trackersMutex;
    // Guarded by _trackersMutex: the entries in order of addition, one per tracker.
    std::vector<Entry> _trackers;
    BaseTracker* _activeTracker = nullptr;

    // Shared with the engine commands' completions, which may outlive a queued command's
    // module only as far as recording into a queue nobody delivers.
    const std::shared_ptr<PendingCompletions> _completions = std::make_shared<PendingCompletions>();
};

}  // namespace ovrix::universal_sdk
