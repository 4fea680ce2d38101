#pragma once

#include "common/camera/CameraRenderingParameters.h"
#include "common/core/Error.h"
#include "common/core/Unit.h"
#include "common/math/Matrix4.h"
#include "sdk/tracking/ImageTracker.h"
#include "sdk/tracking/ImageTrackerObserver.h"
#include "sdk/tracking/TrackerEfficiencyMode.h"
#include "sdk/tracking/cloud/CloudRecognitionServiceInternalObservable.h"
#include "sdk/tracking/collections/TargetCollectionResourceInternalObservable.h"
#include "sdk/tracking/collections/TargetCollectionResourceSlot.h"
#include "sdk/tracking/state/BaseTracker.h"
#include "sdk/tracking/state/ImageTargetState.h"
#include "sdk/tracking/targets/ImageTargetInternal.h"
#include "sdk/tracking/targets/ImageTargetRelations.h"
#include "sdk/tracking/trackers/ImageTrackerInternalHandlers.h"
#include "sdk/tracking/trackers/ImageTrackerInternalParameter.h"
#include "sdk/tracking/trackers/TargetReports.h"

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>

namespace ovrix::universal_sdk {

class CallGate;
class CloudRecognitionServiceInternal;
class ImageState;
class ImageTrackerConfigurationInternal;
class TargetCollectionResourceInternal;

// The image tracker behind the app's ImageTracker: it recognizes and tracks the image targets of
// one source, a target collection resource or a cloud recognition service, and never calls the
// engine itself: the image tracking module installs handlers (setHandlers) for everything that
// reaches the engine. Until then the tracker is inert; a tracker without a source stays so.
//
// Once per update tick the computer-vision service hands it the frame's image state
// (processState): it reports the frame's new, tracked and lost targets to the app's observer,
// the distances, rotations and translations between its tracked targets to their change
// handlers, and changes of extended-tracking quality (TargetReports tells when). It also
// relays its source's loading outcome to the observer: errors 6001 to 6003 of
// "com.ovrix.image_tracker".
//
// Threads: ticks on the update thread; the app's operations on any thread (a disable reports the
// tracked targets lost, as TargetReports describes); resource notices on the thread that answers
// the resource's fetch, cloud notices on the cloud service's session threads, dataset-creation
// completions wherever the module answers. Locks, outermost first: the sources' observer locks
// (their notices run under them), the tracking-data lock (held during a cloud notice and while
// the destructor reports), then leaves held for a few statements (handlers, resource, the
// reports' turn). Nothing of the tracker's own is held while the observer runs.
//
// The app may release the tracker from inside any of its callbacks: every operation that reaches
// the observer runs in a release scope (DeferredRelease), so the release completes once the
// outermost operation on that thread has returned, never under the call that is running.
//
// Destruction first lets no dataset-creation completion in any more (waiting for one that
// runs), leaves the sources' observer lists (waiting for a notice in flight; a resource that is
// still loading is cancelled), then reports the tracked targets lost.
class ImageTrackerInternal : public ovrix::sdk::ImageTracker,
                             public BaseTracker,
                             public TargetCollectionResourceInternalObservable,
                             public CloudRecognitionServiceInternalObservable {
public:
    using PhysicalHeights = std::unordered_map<std::string, ovrix::sdk::Unit<int>::Millimeter>;

    static constexpr const char* kErrorDomain = "com.ovrix.image_tracker";
    enum ErrorCode : int {
        // The resource failed to load; its error is the cause.
        CollectionFailedToLoad = 6001,
        // No dataset could be made of the loaded collection; the module's error is the cause.
        CollectionFailedExtraction = 6002,
        // The cloud service failed, with its message.
        CloudRecognitionFailed = 6003,
    };

    // A missing configuration counts as the default one; a missing observer hears nothing.
    ImageTrackerInternal(std::shared_ptr<TargetCollectionResourceInternal> resource,
                         std::shared_ptr<ImageTrackerConfigurationInternal> configuration,
                         std::shared_ptr<ovrix::sdk::ImageTrackerObserver> observer);
    ImageTrackerInternal(std::shared_ptr<CloudRecognitionServiceInternal> cloudService,
                         std::shared_ptr<ImageTrackerConfigurationInternal> configuration,
                         std::shared_ptr<ovrix::sdk::ImageTrackerObserver> observer);
    ~ImageTrackerInternal() override;
    ImageTrackerInternal(const ImageTrackerInternal&) = delete;
    ImageTrackerInternal& operator=(const ImageTrackerInternal&) = delete;

    // ovrix::sdk::ImageTracker.
    void setEnabled(bool enabled) override;
    // Enabled by the app and by the tracker coordination.
    bool isEnabled() const override;
    void setExtendedTargets(const std::set<std::string>& targets) override;
    void stopExtendedTracking() override;
    bool isExtendedTrackingActive() override;
    void setDistanceChangedThreshold(unsigned int millimetres) override;
    void setRotationChangedThreshold(float degrees) override;
    void setTranslationChangedThreshold(float threshold) override;

    // "ImageTracker".
    std::string getIdentifier() const override;

    // Installed once by the image tracking module when it takes the tracker: registers the
    // tracker with its source, which answers at once when its outcome is known, and starts
    // loading a source that has not started.
    using BaseTracker::setHandlers;
    void setHandlers(ImageTrackerInternalHandlers handlers);
    ImageTrackerInternalParameter& getParameters() { return _parameters; }
    int maximumNumberOfConcurrentlyTrackableTargets() const { return _maximumNumberOfConcurrentlyTrackableTargets; }
    ovrix::sdk::TrackerEfficiencyMode getTrackerEfficiencyMode() const { return _trackerEfficiencyMode; }

    std::shared_ptr<TargetCollectionResourceInternal> getTargetCollectionResource() const;
    // The tracker leaves the old resource's observers before it lets the resource go, and
    // observes the new one.
    void setTargetCollectionResource(std::shared_ptr<TargetCollectionResourceInternal> resource);
    std::shared_ptr<CloudRecognitionServiceInternal> getCloudRecognitionService() const { return _cloudService; }
    // The height the app configured for the target, if any.
    std::optional<ovrix::sdk::Unit<int>::Millimeter> getPhysicalHeightForTargetImage(const std::string& name) const;

    // One update tick: reports the frame's targets and returns the tracked ones, valid on the
    // update thread until the next tick. The view matrix is not used.
    std::list<ImageTargetInternal>& processState(const ImageState& state, ovrix::sdk::Matrix4& viewMatrix,
                                                 ovrix::sdk::CameraRenderingParameters renderingParameters);
    // Reports the quality changes of `targets` under extended tracking; a new target passes its
    // current quality as the previous one.
    void evaluateExtendedTrackingQuality(std::list<ImageTargetInternal>& targets, bool newTargets);

    // TargetCollectionResourceInternalObservable.
    void targetCollectionResourceInitialized(const TargetCollectionResourceInternal& resource) override;
    void targetCollectionResourceFailed(const TargetCollectionResourceInternal& resource,
                                        const ovrix::sdk::Error& error) override;
    void targetCollectionResourceDestroyed() override;

    // CloudRecognitionServiceInternalObservable.
    void cloudRecognitionServiceInitialized(const CloudRecognitionServiceInternal& service) override;
    // Hands the recognized target to the module and, when it conflicts with the loaded one, lets
    // the service's conflict solver (else the loaded target) decide.
    void cloudRecognitionServiceReceivedTrackingData(CloudRecognitionServiceInternal& service,
                                                     CloudRecognitionData& data) override;
    void cloudRecognitionServiceFailed(CloudRecognitionServiceInternal& service, const std::string& message) override;
    // None.
    ovrix::sdk::CloudRecognitionServiceConfiguration::TargetConflictSolver
    getCloudRecognitionServiceConflictSolutionHandler() override;

protected:
    // Activates or deactivates the dataset; a disable reports the tracked targets lost, then
    // forceDisabled.
    void doEnabledInternal(bool enabled) override;

private:
    ImageTrackerInternal(std::shared_ptr<TargetCollectionResourceInternal> resource,
                         std::shared_ptr<CloudRecognitionServiceInternal> cloudService,
                         const std::shared_ptr<ImageTrackerConfigurationInternal>& configuration,
                         std::shared_ptr<ovrix::sdk::ImageTrackerObserver> observer);

    // The installed handlers; never null.
    std::shared_ptr<const ImageTrackerInternalHandlers> installedHandlers() const;
    // The completion of a dataset creation.
    void datasetCreated(const ovrix::sdk::CallStatus& status);
    void reportLoadingFailure(ErrorCode code, const std::string& message, const ovrix::sdk::Error* cause);
    // The frame of an empty state: every tracked target is reported lost.
    void reportTrackedTargetsLost();

    std::atomic<bool> _appEnabled{true};
    const std::shared_ptr<ovrix::sdk::ImageTrackerObserver> _observer;
    mutable std::mutex _handlersMutex;
    // Guarded by _handlersMutex; replaced as a whole.
    std::shared_ptr<const ImageTrackerInternalHandlers> _handlers;
    ImageTrackerInternalParameter _parameters;
    TargetCollectionResourceSlot _resource;
    const std::shared_ptr<CloudRecognitionServiceInternal> _cloudService;
    const PhysicalHeights _physicalTargetHeights;
    TargetReports<ImageTargetInternal, ovrix::sdk::ImageTrackerObserver> _knownTargets;
    const ovrix::sdk::TrackerEfficiencyMode _trackerEfficiencyMode;
    const int _maximumNumberOfConcurrentlyTrackableTargets;
    // The last values reported between tracked targets; update thread only.
    ImageTargetRelations _relations;
    // A target state whose physical height the app configured; update thread only, refilled in
    // place so that a steady tick allocates nothing for it.
    ImageTargetState _configuredState;
    std::mutex _trackingDataMutex;
    // Dataset-creation completions enter through it while the tracker lives.
    const std::shared_ptr<CallGate> _datasetCompletions;
};

}  // namespace ovrix::universal_sdk
