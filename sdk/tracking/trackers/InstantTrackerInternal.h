#pragma once

#include "common/camera/CameraRenderingParameters.h"
#include "common/core/Error.h"
#include "sdk/tracking/InstantTracker.h"
#include "sdk/tracking/InstantTrackerObserver.h"
#include "sdk/tracking/InstantTrackingState.h"
#include "sdk/tracking/TrackerEfficiencyMode.h"
#include "sdk/tracking/collections/TargetCollectionResourceInternalObservable.h"
#include "sdk/tracking/state/BaseTracker.h"
#include "sdk/tracking/state/KnownTargetCoordinator.h"
#include "sdk/tracking/targets/InitializationPoseInternal.h"
#include "sdk/tracking/targets/InstantTargetInternal.h"
#include "sdk/tracking/targets/InstantTargetRestorationConfigurationInternal.h"
#include "sdk/tracking/targets/PlaneInternal.h"
#include "sdk/tracking/trackers/InstantTrackerError.h"
#include "sdk/tracking/trackers/InstantTrackerInternalHandlers.h"
#include "sdk/tracking/trackers/InstantTrackerInternalParameter.h"
#include "sdk/tracking/trackers/InstantTrackerRequests.h"
#include "sdk/tracking/trackers/ReportTurn.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

namespace ovrix::universal_sdk {

class CallGate;
class InstantState;
class InstantTrackerConfigurationInternal;
class TargetCollectionResourceInternal;

// The instant tracker behind the app's InstantTracker. It never calls the engine: the tracking
// module whose identifier is the tracker's engine identifier installs handlers (setHandlers),
// and every platform- or engine-facing action is a call of one of them. Without them the
// tracker answers what needs the module with error 1001.
//
// States: Initializing, then Tracking when a requested change to Tracking completes or a
// restored instant target's map is loaded; back to Initializing when a requested change to it
// completes (a disable requests one). The state changes only when the module says so, and the
// app hears of it through changedState.
//
// Once per update tick the computer-vision service hands it the module's instant state
// (processState): it reports the initialization pose while Initializing, the instant target's
// start, tracking and stop in both states, and the planes while Tracking, and returns the
// objects for the tick's result bucket.
//
// Threads: ticks on the update thread; the app's operations on any thread; state-change and
// load completions where the module answers; resource notices on the thread that answers the
// resource's fetch. Reports run one at a time (ReportTurn): a disable during a report is
// reported by that report before it ends, one outside a report from copies, and a tick that
// meets another thread's report skips its frame. Locks, all held for a few statements and
// never while calling out: the handlers', the restoration's (the resource, its callbacks and
// configuration), the turn's; a resource notice runs under the resource's observer lock.
//
// The app may release the tracker from inside any of its callbacks: every operation that reaches
// the observer or a callback of the app runs in a release scope (DeferredRelease), so the release
// completes once the outermost operation on that thread has returned.
//
// Every hit test and state change handed to the module is answered (InstantTrackerRequests): when
// handlers are replaced, what the old ones left unanswered is answered by the tracker, a hit test
// with no hit, a state change with failedStateChange and error 1001.
//
// Destruction first lets no completion in any more (waiting for one that runs), answers the hit
// tests the module still holds with no hit, reports the instant target stopped and its planes
// lost, then leaves the resource, cancelling it while it loads.
class InstantTrackerInternal : public ovrix::sdk::InstantTracker,
                               public BaseTracker,
                               public TargetCollectionResourceInternalObservable {
public:
    // What a tick hands to the result bucket: the initialization pose (none before the first
    // initializing frame), the instant target (none before the first tracked frame; the last
    // one after tracking stopped) and the tracked planes. The tracker owns the objects.
    using Results = std::tuple<std::list<InitializationPoseInternal*>, std::list<InstantTargetInternal*>,
                               std::list<PlaneInternal*>>;

    // A missing configuration counts as the default one; a missing observer hears nothing.
    InstantTrackerInternal(const std::string& engineIdentifier,
                           std::shared_ptr<InstantTrackerConfigurationInternal> configuration,
                           std::shared_ptr<ovrix::sdk::InstantTrackerObserver> observer);
    ~InstantTrackerInternal() override;
    InstantTrackerInternal(const InstantTrackerInternal&) = delete;
    InstantTrackerInternal& operator=(const InstantTrackerInternal&) = delete;

    // ovrix::sdk::InstantTracker.
    void setEnabled(bool enabled) override;
    void setDeviceHeightAboveGround(float height) override;
    void setTrackingPlaneOrientation(float angle) override;
    bool canStartTracking() const override;
    // Asks the module again also for the current state.
    void setActiveInstantTrackingState(ovrix::sdk::InstantTrackingState state) override;
    void saveCurrentInstantTarget(const std::string& path, std::function<void(const std::string&)> success,
                                  std::function<void(const ovrix::sdk::Error&)> error) override;
    // An empty `configure` keeps the default restoration (no expansion).
    void loadExistingInstantTarget(std::shared_ptr<ovrix::sdk::TargetCollectionResource> resource,
                                   std::function<void(ovrix::sdk::InstantTargetRestorationConfiguration&)> configure,
                                   std::function<void(const std::string&)> success,
                                   std::function<void(const ovrix::sdk::Error&)> error) override;
    void convertScreenCoordinate(ovrix::sdk::Point<float> point,
                                 std::function<void(bool, ovrix::sdk::Point3D<float>)> callback) override;
    void requestCurrentPointCloud(
        std::function<void(const std::vector<ovrix::sdk::Point3D<float>>&)> callback) override;

    // "InstantTrackerInternal".
    std::string getIdentifier() const override;

    // Installed by the module that takes the tracker: requests the current state again, so the
    // module learns it, and starts restoring a preloaded instant target.
    using BaseTracker::setHandlers;
    void setHandlers(InstantTrackerInternalHandlers handlers);
    InstantTrackerInternalParameter& getParameters() { return _parameters; }
    ovrix::sdk::InstantTrackingState getActiveInstantTrackingState() const { return _activeState.load(); }
    bool isTESSELEnabled() const { return _tesselEnabled; }
    ovrix::sdk::TrackerEfficiencyMode getTrackerEfficiencyMode() const { return _trackerEfficiencyMode; }

    // One update tick. The lists and the objects stay valid until the next tick.
    const Results& processState(const InstantState& state, ovrix::sdk::CameraRenderingParameters parameters);

    // Reports failedStateChange(state, error); for modules that find a change impossible on
    // their own.
    void handleStateChangeFailure(ovrix::sdk::InstantTrackingState state, const ovrix::sdk::Error& error);

    // TargetCollectionResourceInternalObservable: the instant target's resource.
    void targetCollectionResourceInitialized(const TargetCollectionResourceInternal& resource) override;
    void targetCollectionResourceFailed(const TargetCollectionResourceInternal& resource,
                                        const ovrix::sdk::Error& error) override;
    // Nothing: the tracker holds the resource.
    void targetCollectionResourceDestroyed() override;

protected:
    // Nothing: setEnabled reports and requests what a change of the enabled state needs.
    void doEnabledInternal(bool enabled) override;

private:
    // What the restoration of an instant target needs, copied out of the lock.
    struct Restoration {
        std::shared_ptr<ovrix::sdk::TargetCollectionResource> resource;
        std::function<void(const std::string&)> success;
        std::function<void(const ovrix::sdk::Error&)> error;
        InstantTargetRestorationConfigurationInternal configuration;
    };

    // The installed handlers and their generation (1 for the first installed).
    struct Installed {
        std::shared_ptr<const InstantTrackerInternalHandlers> handlers;
        std::uint64_t generation;
    };
    Installed installed() const;
    std::shared_ptr<const InstantTrackerInternalHandlers> installedHandlers() const { return installed().handlers; }
    // Answers what replaced handlers left unanswered; state changes only while the tracker lives.
    void answerAbandoned(InstantTrackerRequests::Abandoned abandoned, bool reportStateChanges);
    Restoration restoration() const;
    // Observes the resource, which answers at once when its outcome is known, and starts
    // loading it when it has not started.
    void restore(const std::shared_ptr<ovrix::sdk::TargetCollectionResource>& resource);
    void stateChangeCompleted(ovrix::sdk::InstantTrackingState requested, const ovrix::sdk::CallStatus& status,
                              ovrix::sdk::InstantTrackingState reported);
    void instantTargetLoaded(const std::function<void(const std::string&)>& success, const std::string& path);
    void reportError(InstantTrackerError code, const std::string& message);
    void reportError(const ovrix::sdk::Error& error);
    // Whether a query of the map (conversion, point cloud) may go to the module: only while
    // Tracking, and when the module serves it; otherwise the refusal is reported.
    bool mayQueryMap(InstantTrackerError refusal, const char* message, bool served);
    static void answerError(const std::function<void(const ovrix::sdk::Error&)>& callback,
                            const ovrix::sdk::Error& error);

    // With the turn held.
    void reportFrame(const InstantState& state, const ovrix::sdk::CameraRenderingParameters& parameters);
    void reportTrackingStopped();
    void refreshResults();
    // The report of a disable: a frame without instant target.
    void reportDisabled();

    const std::shared_ptr<ovrix::sdk::InstantTrackerObserver> _observer;
    mutable std::mutex _handlersMutex;
    // Guarded by _handlersMutex; replaced as a whole, never null, and counted.
    std::shared_ptr<const InstantTrackerInternalHandlers> _handlers;
    std::uint64_t _handlersGeneration = 0;
    // Shared with the hit tests' answers, which may come after the tracker has gone.
    const std::shared_ptr<InstantTrackerRequests> _requests = std::make_shared<InstantTrackerRequests>();
    InstantTrackerInternalParameter _parameters;
    // Changed by the report that holds the turn only.
    std::unique_ptr<InitializationPoseInternal> _initializationPose;
    std::unique_ptr<InstantTargetInternal> _instantTarget;
    KnownTargetCoordinator<PlaneInternal> _knownPlanes;
    bool _targetTracked = false;
    Results _results;
    std::atomic<ovrix::sdk::InstantTrackingState> _activeState{ovrix::sdk::InstantTrackingState::Initializing};
    const bool _tesselEnabled;
    const ovrix::sdk::TrackerEfficiencyMode _trackerEfficiencyMode;
    mutable std::mutex _restorationMutex;
    // Guarded by _restorationMutex: the instant target to restore, the callbacks of the last
    // load and its restoration configuration.
    std::shared_ptr<ovrix::sdk::TargetCollectionResource> _existingInstantTargetResource;
    std::function<void(const std::string&)> _loadSuccessCallback;
    std::function<void(const ovrix::sdk::Error&)> _loadErrorCallback;
    InstantTargetRestorationConfigurationInternal _restorationConfiguration;
    ReportTurn _turn;
    // State-change completions and load forwarders enter through it while the tracker lives.
    const std::shared_ptr<CallGate> _completions;
};

}  // namespace ovrix::universal_sdk
