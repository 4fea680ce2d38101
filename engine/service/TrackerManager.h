#pragma once

#include "engine/camera/CameraModel.h"
#include "engine/foundation/Level.h"
#include "engine/image_tracking/InitResult.h"
#include "engine/image_tracking/MultiFrame.h"
#include "engine/image_tracking/TargetType.h"
#include "engine/image_tracking/TrackMode.h"
#include "engine/service/TrackerCreator.h"

#include <TooN/TooN.h>
#include <TooN/se3.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace keldra {

class CachedMapInfo;
class CollectionManager;
class DatasetBase;
class Initializer;
class InternalStats;
class Model2d;
class PatchTracker;
class ReconstructionInterface;
class RecognizerService;
class SlamDescriptorTracker;
class TimingManager;
class TrackerBase;
struct Result3D;
struct ServiceStatus;
struct State;
struct TargetState;

// Everything that tracks inside the engine: the running trackers, the one map initialiser that
// may be in progress, the track mode of every dataset and the camera frames of the current
// processing step. The engine service owns one and drives it once per step on the update
// thread: key-frame features, the trackers within the time budget, overlaps, the removal of
// lost trackers (destroyed on the worker pool), the initialiser and the trackers it yields, and
// the hand-over of the tracker list to recognition; after the step it writes the target states
// into the step's state.
//
// Trackers also come from recognition passes on pool threads (createPatchTracker,
// createSlamTracker): they are built there and parked in `newlyRecognizedTargets` until the
// next step adopts them.
//
// Threads: `trackers`, the initialiser and the frames belong to the update thread. What
// recognition threads share with it is under `mutex`: `newlyRecognizedTargets`, `trackModes`,
// `relocalisations` and the published `trackerRecords` (with the first keyframe's camera model
// and external pose), which recognition reads instead of `trackers`. The update thread never
// holds `mutex` while it calls a tracker or the pool.
class TrackerManager {
public:
    using DatasetEntry = std::pair<long, std::shared_ptr<DatasetBase>>;
    using TrackerList = std::vector<std::shared_ptr<TrackerBase>>;

    // What recognition may know of a running tracker, copied at each change of `trackers` and at
    // the end of each step.
    struct TrackerRecord {
        std::int64_t datasetId = 0;
        std::string name;
        bool active = false;
        bool extended = false;
        std::array<float, 16> pose{};  // the target state's pose matrix, column-major
    };

    // Over the service's budget, status and components, which outlive it.
    TrackerManager(TimingManager& timing, ServiceStatus& status, std::shared_ptr<CollectionManager>& collections,
                   std::shared_ptr<RecognizerService>& recognizer,
                   std::shared_ptr<ReconstructionInterface>& reconstruction);
    TrackerManager(const TrackerManager&) = delete;
    TrackerManager& operator=(const TrackerManager&) = delete;

    // The per-step run, its stages and the removal of lost trackers.
    void initialize();
    void runTrackersAndInitializers(TooN::SE3<float>& alignmentPose, bool& tracking, bool hybrid);
    void calculateOrbPoints(MultiFrame& frames, bool hybrid);
    void setParamsForKeypoints(bool& computeDescriptors, bool& useMask, int& budget, int& threshold, int& radius,
                               SubSampling& subSampling);
    bool runTrackers(MultiFrame& frames, TooN::SE3<float>& alignmentPose);
    void deleteOverlappingPatchTracker(const std::vector<TooN::Vector<2, float>>& corners, PatchTracker& current,
                                       std::size_t element, TrackerList& list);
    void deleteOverlappingSlamTracker(SlamDescriptorTracker* current, std::size_t element, TrackerList& list);
    void deleteAndUpdateTrackers(MultiFrame& frames, ServiceStatus& status);
    void runInitializer(MultiFrame& frames, bool& tracking);
    // Copies what recognition reads of the trackers into `trackerRecords`, under `mutex`.
    void publishTrackerRecords();
    // The dataset's track mode, looked up under `mutex`; a dataset without one gets mode 0.
    TrackMode trackModeFor(std::int64_t datasetId);
    // Whether the dataset is tracked as an instant map, looked up under `mutex` without adding it.
    bool tracksInstantMap(std::int64_t datasetId);

    // After the step: the fresh target states into `state`, whose target map may hold the last
    // step's (the service refills one state from step to step): those written again are
    // overwritten in place, the others erased. The camera pose of the hit tests comes from the
    // instant map's tracker: the one named as a new instant map is, or one of a dataset tracked
    // as an instant map (a restored map keeps the name it was saved under).
    void updateState(State& state);

    // Forwarded to every tracker (and, where said, the initialiser).
    // Active trackers only.
    void prepareForNextFrame(const Layer<unsigned char>& mask);
    void pauseRender();
    void resumeRender();
    // Trackers in the run list, active or not.
    std::int32_t howManyTrackersActive();
    // Object trackers (kind 2) in the run list.
    std::int32_t howManyTrackersHybrid();
    void updateOrientation(float* matrix);
    // Every tracker; the initialiser when its result is of init kind 0 or 5.
    void updateInternalStats(InternalStats& stats);
    // The map information of the dataset's SLAM and external-pose trackers, in run order: the
    // last one wins; `info` stays as it is without one.
    void getMapInfo(CachedMapInfo& info, long datasetId);

    // The hand-over from recognition. The creation check and the two create operations run on
    // recognition threads and read only what is under `mutex`; the create operations build and
    // initialise the tracker outside it and queue it (or, for a lost extended tracker of the
    // dataset, the relocalisation) for updateNewlyRecognizedTargets. A refused creation is
    // silent. createExtendedInitializer (a patch tracker's run), updateNewlyRecognizedTargets (the
    // step) and stopTrackersForId (the dataset commands) run on the update thread.
    bool shouldAbortCreationTracker(std::int64_t datasetId, const std::string& name, const TooN::SE3<float>& pose,
                                    const TargetType* type);
    void createPatchTracker(const DatasetEntry& dataset, const TooN::SE3<float>& pose, const Model2d& model);
    void createSlamTracker(const DatasetEntry& dataset, const Result3D& result);
    void createExtendedInitializer(std::int64_t datasetId, int trackerNumber, Model2d& model,
                                   const TooN::SE3<float>& pose);
    void updateNewlyRecognizedTargets();
    void stopTrackersForId(std::int64_t datasetId);

    TimingManager* timingManager;
    std::mutex mutex;
    ServiceStatus* serviceStatus;
    std::shared_ptr<CollectionManager>* collectionManager;
    std::shared_ptr<RecognizerService>* recognizerService;
    std::shared_ptr<ReconstructionInterface>* reconstructionService;  // may hold nothing
    MultiFrame multiFrame;
    TrackerCreator creator;
    // In run order.
    TrackerList trackers;
    // Made by recognition and not yet running; under `mutex`.
    std::vector<std::pair<std::int64_t, std::shared_ptr<TrackerBase>>> newlyRecognizedTargets;
    // What updateNewlyRecognizedTargets took out of `newlyRecognizedTargets` and `relocalisations`
    // to adopt without `mutex`; empty between calls, kept for their storage.
    std::vector<std::pair<std::int64_t, std::shared_ptr<TrackerBase>>> adoptedTargets;
    std::vector<std::pair<std::int64_t, InitResult>> adoptedRelocalisations;
    std::shared_ptr<Initializer> initializer;
    // Under `mutex`; a lookup that inserts creates the entry with value 0.
    std::map<std::int64_t, TrackMode> trackModes;
    float trackingLoad = 0.0f;      // smoothed patch-tracking time, handed to the patch trackers
    double patchTrackingTime = 0.0;  // patch trackers' run time in the current step
    MultiFrame lastRunFrame;         // the frames the trackers last ran on
    // Owner id of this manager's deletion tasks on the worker pool (below -1, its own), so that
    // the service can wait for them before it goes.
    const long deletionOwnerId;
    // Under `mutex`.
    std::vector<TrackerRecord> trackerRecords;
    CameraModel_<float> publishedCameraModel;
    std::optional<TooN::SE3<float>> publishedExternalPose;
    // Recognised maps whose lost extended tracker is to be set up again by the next step; under
    // `mutex`.
    std::vector<std::pair<std::int64_t, InitResult>> relocalisations;

    // The update thread's scratch, kept so that a warm step allocates nothing: the detection
    // thresholds of a step with a fixed threshold, and the records written before they are
    // published.
    std::vector<int> fixedThresholds;
    std::vector<TrackerRecord> recordScratch;
    // The target states updateState wrote in this step.
    std::vector<const TargetState*> writtenTargets;
};

}  // namespace keldra
