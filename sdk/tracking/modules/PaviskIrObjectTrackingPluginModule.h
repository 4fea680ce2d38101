#pragma once

#include "common/core/CallStatus.h"
#include "common/math/Matrix4.h"
#include "sdk/runtime/plugins/ObjectTrackingPluginModule.h"
#include "sdk/runtime/plugins/SDKEdition.h"
#include "sdk/tracking/ObjectTrackerRecognitionType.h"
#include "sdk/tracking/engine_plugin/PaviskIrEngineModule.h"
#include "sdk/tracking/modules/PendingCompletions.h"
#include "sdk/tracking/state/ObjectState.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace keldra {
class DatasetBase;
class PaviskIrResourceLoader;
class PvBaseCommand;
}  // namespace keldra

namespace ovrix::universal_sdk {

class CallGate;
class ObjectTrackerInternal;
class PaviskIrPlugin;

// The engine plug-in's object tracking module ("com.ovrix.paviskir_object_tracking_module"):
// every object tracker reaches the engine through the handlers it installs. A tracker's object
// target collection is loaded as a map collection on a loader thread of its own and set as the
// tracker's dataset; the tracker's other requests (activation, extended targets, recognition
// types, stopping extended tracking, the alignment pose) become engine commands. In the other
// direction it keeps the engine's latest object state, from which each tracker reads the
// objects of its own dataset, and the view matrix of the latest camera frame with a pose.
//
// Answers owed to a tracker or the app (a dataset set, a recognition type changed) are recorded
// when the engine runs the command and delivered from update(), on the update thread outside
// every engine lock, to the tracker's registration: a removed tracker's answers are dropped.
// A tracker without a dataset is left alone by every request but changeRecognitionType, which
// answers 1007 at once.
//
// Threads: loader callbacks on the loaders' threads, frames on the camera thread, states, ticks
// and tracking states on the update thread, the trackers' requests on the threads the trackers
// make them on. Locks, each a leaf held for a few statements: the trackers' lock (the trackers,
// their registrations and dataset ids; commands that set or destroy a dataset are sent under it,
// so they reach the engine in the order of the ids' changes), the state lock (the object state
// and the view matrix), the loaders' lock. No lock of the module is held while a tracker or the
// app is called.
//
// Destruction turns the answers of loads under way away (waiting for a loader callback that
// runs) and waits for the loads to end.
class PaviskIrObjectTrackingPluginModule : public ovrix::sdk::ObjectTrackingPluginModule, public PaviskIrEngineModule {
public:
    using Completion = std::function<void(ovrix::sdk::CallStatus)>;

    // Disabled until a tracker is added or the module is resumed.
    explicit PaviskIrObjectTrackingPluginModule(PaviskIrPlugin& plugin);
    ~PaviskIrObjectTrackingPluginModule() override;

    // ovrix::sdk::PluginModule.
    void resume(unsigned int argument) override;
    // The view matrix becomes the inverse of the first frame's pose, if it has one.
    void cameraFramesAvailable(std::vector<ovrix::sdk::ManagedCameraFrame>& frames) override;
    // Delivers the answers recorded since the last update.
    void update() override;

    // ovrix::sdk::TrackingPluginModule.
    std::string getIdentifier() const override;
    // Takes an object tracker (any other is ignored): registers it, installs the handlers and
    // enables the module.
    void addTracker(BaseTracker& tracker) override;
    // Deactivates and destroys the tracker's dataset and forgets the tracker and its answers.
    void removeTracker(BaseTracker& tracker) override;

    // ovrix::sdk::ObjectTrackingPluginModule. The frame of the latest state with the objects of
    // the tracker's dataset, in order; empty for a tracker without a dataset.
    ObjectState getTrackingState(ovrix::sdk::ObjectTracker& tracker) const override;
    ovrix::sdk::Matrix4 getViewMatrix() const override;

    // PaviskIrEngineModule.
    void PaviskIr_onUpdate(keldra::State& state) override;
    void setSDKEdition(ovrix::sdk::SDKEdition edition) override;

    // The handler bodies.
    // Loads the collection at `filePath` on a thread of its own; the answer comes from update().
    void createDataset(ObjectTrackerInternal& tracker, const std::string& filePath, Completion completion);
    void destroyDataset(ObjectTrackerInternal& tracker);
    void changeDatasetState(ObjectTrackerInternal& tracker, bool enabled);
    // For every dataset of the module, not only the asking tracker's.
    void stopExtendedTracking();
    // A type other than 0 or 1 is sent as 1.
    void changeRecognitionType(ObjectTrackerInternal& tracker, const std::string& targetName,
                               ovrix::sdk::ObjectTrackerRecognitionType type, Completion completion);
    void updateAlignmentPose(ovrix::sdk::Matrix4 pose);

private:
    using Registration = PendingCompletions::Registration;

    struct Entry {
        const BaseTracker* tracker;
        Registration registration;
    };

    // With _trackersMutex held: the tracker's registration, 0 for none.
    Registration registrationOfLocked(const BaseTracker& tracker) const;
    bool isRegisteredLocked(Registration registration) const;
    // With _trackersMutex held: the tracker's dataset id, false for none.
    bool datasetIdOfLocked(const BaseTracker& tracker, long& id) const;

    void collectionLoaded(Registration registration, const std::string& filePath, const Completion& completion,
                          std::shared_ptr<keldra::DatasetBase> dataset, bool hasEdgeModel);
    void collectionFailed(Registration registration, const std::string& filePath, const Completion& completion,
                          int code, const std::string& message);
    void send(std::unique_ptr<keldra::PvBaseCommand> command) const;
    // The extended-targets handler of the dataset `datasetId`.
    void extendedTargetsChanged(long datasetId, const std::set<std::string>& previous,
                                const std::set<std::string>& current) const;
    unsigned long handlerId() const;

    PaviskIrPlugin& _plugin;
    std::atomic<ovrix::sdk::SDKEdition> _sdkEdition{ovrix::sdk::SDKEdition::Default};
    // Kept by the commands' completions, which may outlive the module in the engine's queue.
    const std::shared_ptr<PendingCompletions> _pending;

    mutable std::mutex _stateMutex;
    // Guarded by _stateMutex.
    ObjectState _objectState;
    ovrix::sdk::Matrix4 _viewMatrix;

    mutable std::mutex _trackersMutex;
    // Guarded by _trackersMutex: the trackers in the order they were added, and the dataset of
    // each that has one, by registration (so in that order too).
    std::vector<Entry> _trackers;
    std::map<Registration, long> _datasetIds;

    std::mutex _loadersMutex;
    // Guarded by _loadersMutex: the loads that may still run.
    std::vector<std::unique_ptr<keldra::PaviskIrResourceLoader>> _loaders;
    // Loader callbacks enter through it while the module lives.
    const std::shared_ptr<CallGate> _loadCallbacks;
};

}  // namespace ovrix::universal_sdk
