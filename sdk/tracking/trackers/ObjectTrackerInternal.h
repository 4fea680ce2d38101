#pragma once

#include "common/camera/CameraRenderingParameters.h"
#include "common/core/CallStatus.h"
#include "common/core/Error.h"
#include "common/math/Matrix4.h"
#include "sdk/tracking/ObjectTracker.h"
#include "sdk/tracking/ObjectTrackerObserver.h"
#include "sdk/tracking/TrackerEfficiencyMode.h"
#include "sdk/tracking/collections/TargetCollectionResourceInternalObservable.h"
#include "sdk/tracking/collections/TargetCollectionResourceSlot.h"
#include "sdk/tracking/state/BaseTracker.h"
#include "sdk/tracking/targets/ObjectTargetInternal.h"
#include "sdk/tracking/trackers/ObjectTrackerInternalHandlers.h"
#include "sdk/tracking/trackers/ObjectTrackerInternalParameters.h"
#include "sdk/tracking/trackers/TargetReports.h"

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace ovrix::universal_sdk {

class CallGate;
class ObjectState;
class ObjectTrackerConfigurationInternal;
class TargetCollectionResourceInternal;

// The object tracker behind the app's ObjectTracker: it recognizes and tracks the 3-D objects of
// one object target collection, given as a target collection resource, and never calls the
// engine itself: the object tracking module installs handlers (setHandlers) for everything that
// reaches the engine. Until then the tracker is inert; a tracker without a resource stays so.
//
// Once per update tick the computer-vision service hands it the frame's object state
// (processState): it reports the frame's new, tracked and lost objects to the app's observer
// and changes of extended-tracking quality, as TargetReports tells; objects the engine does not
// track in the frame are left out. It relays its resource's loading outcome to the observer:
// errors 1001 and 1002 of "com.ovrix.object_tracker". The recognition type of an object and the
// alignment pose go to the module as they are.
//
// Threads: ticks on the update thread; the app's operations on any thread (a disable reports the
// tracked objects lost, as TargetReports describes); resource notices on the thread that answers
// the resource's fetch, dataset-creation completions wherever the module answers. Locks are
// leaves held for a few statements (handlers, resource, the reports' turn); nothing of the
// tracker's own is held while the observer or a handler runs.
//
// The app may release the tracker from inside any of its callbacks: every operation that reaches
// the observer runs in a release scope (DeferredRelease), so the release completes once the
// outermost operation on that thread has returned, never under the call that is running.
//
// Destruction first lets no dataset-creation completion in any more (waiting for one that
// runs), leaves the resource's observer list (waiting for a notice in flight; a resource that is
// still loading is cancelled), then reports the tracked objects lost.
class ObjectTrackerInternal : public ovrix::sdk::ObjectTracker,
                              public BaseTracker,
                              public TargetCollectionResourceInternalObservable {
public:
    static constexpr const char* kErrorDomain = "com.ovrix.object_tracker";
    enum ErrorCode : int {
        // The resource failed to load; its error is the cause.
        CollectionFailedToLoad = 1001,
        // No dataset could be made of the loaded collection; the module's error is the cause.
        CollectionFailedExtraction = 1002,
    };

    // A missing configuration counts as the default one; a missing observer hears nothing.
    ObjectTrackerInternal(std::shared_ptr<TargetCollectionResourceInternal> resource,
                          std::shared_ptr<ObjectTrackerConfigurationInternal> configuration,
                          std::shared_ptr<ovrix::sdk::ObjectTrackerObserver> observer);
    ~ObjectTrackerInternal() override;
    ObjectTrackerInternal(const ObjectTrackerInternal&) = delete;
    ObjectTrackerInternal& operator=(const ObjectTrackerInternal&) = delete;

    // ovrix::sdk::ObjectTracker.
    void setEnabled(bool enabled) override;
    // Enabled by the app and by the tracker coordination.
    bool isEnabled() const override;
    void setExtendedTargets(const std::set<std::string>& targets) override;
    void stopExtendedTracking() override;
    bool isExtendedTrackingActive() override;
    // Both go to the module and return at once; the module answers through the completion.
    void changeRecognitionType(std::string targetName, ovrix::sdk::ObjectTrackerRecognitionType type,
                               std::function<void(ovrix::sdk::CallStatus)> completion) override;
    void updateAlignmentPose(ovrix::sdk::Matrix4 pose) override;

    // "ObjectTracker".
    std::string getIdentifier() const override;

    // Installed once by the object tracking module when it takes the tracker: registers the
    // tracker with its resource, which answers at once when its outcome is known, and starts
    // loading a resource that has not started.
    using BaseTracker::setHandlers;
    void setHandlers(ObjectTrackerInternalHandlers handlers);
    ObjectTrackerInternalParameters& getParameters() { return _parameters; }
    int maximumNumberOfConcurrentlyTrackableTargets() const { return _maximumNumberOfConcurrentlyTrackableTargets; }
    ovrix::sdk::TrackerEfficiencyMode getTrackerEfficiencyMode() const { return _trackerEfficiencyMode; }

    std::shared_ptr<TargetCollectionResourceInternal> getTargetCollectionResource() const;
    // The tracker leaves the old resource's observers before it lets the resource go, and
    // observes the new one.
    void setTargetCollectionResource(std::shared_ptr<TargetCollectionResourceInternal> resource);

    // One update tick: reports the frame's tracked objects and returns the tracked ones, valid on
    // the update thread until the next tick. The view matrix is not used.
    std::list<ObjectTargetInternal>& processState(const ObjectState& state, ovrix::sdk::Matrix4& viewMatrix,
                                                  ovrix::sdk::CameraRenderingParameters renderingParameters);
    // Reports the quality changes of `targets` under extended tracking; a new target passes its
    // current quality as the previous one.
    void evaluateExtendedTrackingQuality(std::list<ObjectTargetInternal>& targets, bool newTargets);

    // TargetCollectionResourceInternalObservable.
    void targetCollectionResourceInitialized(const TargetCollectionResourceInternal& resource) override;
    void targetCollectionResourceFailed(const TargetCollectionResourceInternal& resource,
                                        const ovrix::sdk::Error& error) override;
    // The dataset is destroyed and the resource let go.
    void targetCollectionResourceDestroyed() override;

protected:
    // Activates or deactivates the dataset; a disable reports the tracked objects lost, then
    // forceDisabled.
    void doEnabledInternal(bool enabled) override;

private:
    // The installed handlers; never null.
    std::shared_ptr<const ObjectTrackerInternalHandlers> installedHandlers() const;
    // The completion of a dataset creation.
    void datasetCreated(const ovrix::sdk::CallStatus& status);
    void reportLoadingFailure(ErrorCode code, const std::string& message, const ovrix::sdk::Error& cause);

    std::atomic<bool> _appEnabled{true};
    const std::shared_ptr<ovrix::sdk::ObjectTrackerObserver> _observer;
    mutable std::mutex _handlersMutex;
    // Guarded by _handlersMutex; replaced as a whole.
    std::shared_ptr<const ObjectTrackerInternalHandlers> _handlers;
    ObjectTrackerInternalParameters _parameters;
    TargetCollectionResourceSlot _resource;
    TargetReports<ObjectTargetInternal, ovrix::sdk::ObjectTrackerObserver> _knownTargets;
    const ovrix::sdk::TrackerEfficiencyMode _trackerEfficiencyMode;
    const int _maximumNumberOfConcurrentlyTrackableTargets;
    // Dataset-creation completions enter through it while the tracker lives.
    const std::shared_ptr<CallGate> _datasetCompletions;
};

}  // namespace ovrix::universal_sdk
