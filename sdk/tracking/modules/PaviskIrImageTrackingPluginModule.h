#pragma once

#include "common/core/CallStatus.h"
#include "common/core/CallValue.h"
#include "common/core/Size.h"
#include "common/math/Matrix4.h"
#include "sdk/runtime/plugins/ImageTrackingPluginModule.h"
#include "sdk/runtime/plugins/SDKEdition.h"
#include "sdk/tracking/engine_plugin/PaviskIrEngineModule.h"
#include "sdk/tracking/modules/PendingCompletions.h"
#include "sdk/tracking/state/ImageState.h"
#include "sdk/tracking/trackers/ImageTrackerInternalHandlers.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace keldra {
class PvBaseCommand;
struct State;
}

namespace ovrix::universal_sdk {

class CallGate;
class CloudRecognitionData;
class CloudRecognitionServiceInternal;
class ImageTrackerInternal;
class PaviskIrPlugin;

// The image tracking module of the engine plug-in, "com.ovrix.paviskir_image_tracking_module":
// the one place where image trackers reach the engine. It installs its handlers into every
// image tracker it takes and turns the trackers' requests into engine commands: a target
// collection file, or the image of a cloud-recognized target, becomes an engine dataset under
// an id of the plug-in's counter, which is activated and deactivated with the tracker. Once
// per processed frame it turns the engine's state, with the targets' boxes in the camera frame,
// into the image state that each tracker then reads its dataset's share of.
//
// A collection counts as loaded once the engine has run its set-dataset command: the tracker
// hears so, or of the refusal, from update(), on the update thread after the processing step
// and outside every engine lock. At most one cloud dataset lives; a cloud target recognized
// while another is tracked is offered to the tracker as a conflict.
//
// Requests follow a tracker's registration, made when the module takes it, not its address:
// a request of a tracker that was removed (or of an earlier registration of it) is ignored.
//
// Threads: frames and frame sizes on the camera thread; states, update, getTrackingState and
// getViewMatrix on the update thread; collection files on the resource's thread; cloud targets
// on the cloud service's network thread; trackers come and go, and are enabled, on app threads.
// One mutex guards the trackers, their registrations and both id maps; it is never held while
// a command executes, a file loads or a tracker is called (commands are only queued under it,
// so that a dataset's set and destroy reach the engine in the order of the maps' changes). A
// second mutex guards the image state and the view matrix; the per-frame bounding-box command
// executes under it, and nothing takes it the other way round.
class PaviskIrImageTrackingPluginModule : public ovrix::sdk::ImageTrackingPluginModule, public PaviskIrEngineModule {
public:
    using CloudRecognitionTargetConflict = ImageTrackerInternalHandlers::CloudRecognitionTargetConflict;

    // Disabled until it takes its first tracker; makes "<temporaryDirectory>/paviskir_image_tracking/",
    // where collection files are unpacked while they load.
    PaviskIrImageTrackingPluginModule(PaviskIrPlugin& plugin, const std::string& temporaryDirectory);
    // Sends no command. The handlers it installed reach it no more; one running on another
    // thread is waited for.
    ~PaviskIrImageTrackingPluginModule() override;

    // ovrix::sdk::TrackingPluginModule.
    std::string getIdentifier() const override;
    // Takes an image tracker (any other kind is ignored): installs the module's handlers, which
    // may load its collection at once, and enables the module.
    void addTracker(BaseTracker& tracker) override;
    // Destroys the tracker's dataset and lets it go; its pending answers are dropped and the
    // module's extended-targets handler leaves its parameters. The module stays enabled.
    void removeTracker(BaseTracker& tracker) override;

    // ovrix::sdk::PluginModule.
    // A frame size change decides the engine's HD recognition; a posed frame gives the view
    // matrix.
    void cameraFramesAvailable(std::vector<ovrix::sdk::ManagedCameraFrame>& frames) override;
    // Tells the trackers of their collections that the engine has set (or refused) meanwhile.
    void update() override;

    // ovrix::sdk::ImageTrackingPluginModule.
    // The last image state's targets of the tracker's dataset, else of its cloud service's; a
    // default state (frame id -1) when it has neither.
    ImageState getTrackingState(ovrix::sdk::ImageTracker& tracker) const override;
    // The same into the caller's state, which keeps its storage.
    void getTrackingState(ovrix::sdk::ImageTracker& tracker, ImageState& state) const override;
    ovrix::sdk::Matrix4 getViewMatrix() const override;

    // PaviskIrEngineModule.
    // Edition 1 loads collection files for engine SDK version 1, any other for version 0.
    void setSDKEdition(ovrix::sdk::SDKEdition edition) override;
    void cameraFrameSizeChanged(ovrix::sdk::Size<int> size) override;
    // Rebuilds the image state from the engine's state and boxes, except in the first state
    // after a dataset activation, which keeps the previous one.
    void PaviskIr_onUpdate(keldra::State& state) override;

    // The image tracker hands over a cloud-recognized target: it is loaded at once when no target
    // is tracked; a target of the name loaded last, or without a name, is ignored; any other
    // comes back as a conflict whose solve loads it when it is the one chosen. A failed load is
    // a failed value.
    ovrix::sdk::CallValue<std::unique_ptr<CloudRecognitionTargetConflict>> createDatasetFromStream(
        const CloudRecognitionServiceInternal& service, const CloudRecognitionData& data);
    // Replaces the cloud dataset (whichever service it came from) by one of the data's image,
    // activated at once for one target; the new id stays the service's even when the image makes
    // no dataset (then error 1001).
    ovrix::sdk::CallStatus createDatasetAndLoadStreamedDataset(const CloudRecognitionServiceInternal& service,
                                                               const CloudRecognitionData& data);
    // Every tracker's collection dataset stops extended tracking; the cloud dataset does not.
    void stopExtendedTracking();

private:
    using Registration = PendingCompletions::Registration;
    struct TrackerEntry {
        ImageTrackerInternal* tracker;
        Registration registration;
    };
    struct CloudDataset {
        // The service's id: a later service at the same address has another one.
        unsigned long serviceId;
        long datasetId;
    };

    // The handler bodies installed into a tracker under its registration.
    void createDataset(Registration registration, const std::string& filePath,
                       std::function<void(ovrix::sdk::CallStatus)> completion);
    void destroyDataset(Registration registration);
    void destroyDatasetLocked(Registration registration);
    void changeDatasetState(Registration registration, ImageTrackerInternal& tracker, bool active);
    ImageTrackerInternalHandlers handlersFor(Registration registration);

    // Sends extended tracking off for every name of `previous`, then on for every name of
    // `current`.
    void changeExtendedTargets(long datasetId, const std::set<std::string>& previous,
                               const std::set<std::string>& current);
    void sendTargetProperties(long datasetId, const std::string& name, bool extended);
    void send(std::unique_ptr<keldra::PvBaseCommand> command);
    // The id the module's handler is registered under on a tracker's parameters.
    unsigned long extendedTargetsHandlerId() const;

    bool isRegistered(Registration registration) const;
    bool isRegisteredLocked(Registration registration) const;

    std::atomic<ovrix::sdk::SDKEdition> _sdkEdition{ovrix::sdk::SDKEdition::Default};
    std::atomic<bool> _frameSizeChanged{false};
    const std::string _temporaryDirectory;
    PaviskIrPlugin& _plugin;

    mutable std::mutex _stateMutex;
    // Guarded by _stateMutex.
    ImageState _imageState;
    ovrix::sdk::Matrix4 _viewMatrix;
    // The bounding-box query, made at the first state and executed at every one after; its
    // completion reads the state being turned into the image state.
    std::unique_ptr<keldra::PvBaseCommand> _boundingBoxes;
    const keldra::State* _stateInUpdate = nullptr;

    mutable std::mutex _trackersMutex;
    // Guarded by _trackersMutex. Ordered by registration, so requests over every dataset go out
    // in the order the trackers came.
    std::map<Registration, long> _trackerDatasetIds;
    // At most one entry: each cloud load replaces the previous dataset.
    std::vector<CloudDataset> _cloudDatasetIds;
    // In order of addition.
    std::vector<TrackerEntry> _trackers;
    std::string _currentCloudTargetName;

    // Set by an activation's completion, cleared by the next state.
    std::atomic<bool> _datasetActivated{false};
    // The collection-loaded answers, until update().
    PendingCompletions _completions;
    // The handlers installed into trackers, and the handler on their parameters, enter through
    // it while the module lives.
    const std::shared_ptr<CallGate> _handlerCalls;
};

}  // namespace ovrix::universal_sdk
