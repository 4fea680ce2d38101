#pragma once

#include "common/camera/ColorCameraFrameMetadata.h"
#include "common/camera/ManagedCameraFrame.h"
#include "common/core/Rectangle.h"
#include "engine/compute/pool/PoolTask.h"
#include "engine/foundation/BaseLayer.h"
#include "engine/foundation/Image.h"
#include "engine/foundation/ScaledSubImage.h"
#include "engine/image_tracking/RecognisedPoseCheck.h"
#include "engine/map/KeyFrame.h"
#include "engine/recognition/BaseClassification.h"
#include "engine/slam_init/Localizer.h"
#include "engine/slam_init/Result3D.h"

#include <TooN/se3.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace keldra {

class CollectionManager;
class DatasetBase;
class InternalStats;
class MapCollection;
class TrackerBase;

// The engine's recognition: for the newest camera frame, which targets of the active datasets
// are in view and where. The engine hands it every new frame and, whenever shouldRunRecognition
// says a pass is due, runs recognize() as a task on the compute engine's pool (RecognitionTask).
// A pass turns the frame into a keyframe, computes the features the active datasets need and
// searches every active dataset that has room for another tracked target: map collections
// through the localizer or a map's object keypoint model, target collections and on-device
// datasets through the image-target classification. Hits leave through onTargetRecognized or
// onMapRecognized, on the pass's thread; every result is also kept for updateInternalStats.
//
// Threads: the camera thread calls newCameraFrameAvailable and shouldRunRecognition; one pool
// thread at a time runs recognize (recognitionRunning, taken by exchange); the engine's update
// thread calls updateRecognizerService and the setters and sets recognitionStopped; any one
// thread calls updateInternalStats. Locks: frameMutex (the newest frame) before serviceMutex
// (trackers, mask, counts, results); each is held for a few copies only, never while the
// collection manager, a dataset search or a callback runs.
//
// The members are public, in the order the engine's design gives them, so that the engine
// service (and the tests) can install callbacks and look at a pass's working state. Members
// marked "pass" belong to the thread running recognize and are read by others only when no pass
// runs.
class RecognizerService {
public:
    using DatasetEntry = std::pair<long, std::shared_ptr<DatasetBase>>;
    using TargetRecognized = std::function<void(const DatasetEntry&, const TooN::SE3<float>&, const Model2d&)>;
    using MapRecognized = std::function<void(const DatasetEntry&, const Result3D&)>;
    using AlignmentPoseProvider = std::function<void(TooN::SE3<float>&)>;
    using Region = ovrix::sdk::Rectangle<int>;
    using Mask = ScaledSubImage<unsigned char>;

    // What the run rule needs of one tracker, read on the thread that runs the trackers.
    struct TrackerRecord {
        std::int64_t datasetId = 0;
        bool extended = false;
        bool active = false;
    };
    // Running trackers per active dataset, in dataset-id order.
    using TrackerCounts = std::vector<std::pair<long, unsigned int>>;

    explicit RecognizerService(std::shared_ptr<CollectionManager>& manager);
    ~RecognizerService();
    RecognizerService(const RecognizerService&) = delete;
    RecognizerService& operator=(const RecognizerService&) = delete;

    // Keeps the frame (sharing its deep copy) and its colour metadata as the newest frame.
    void newCameraFrameAvailable(ovrix::sdk::ManagedCameraFrame& frame);
    // Whether a pass is due: none runs, recognition is not stopped, some active dataset is good,
    // and some active dataset tracks fewer targets than it may. Recounts the running trackers
    // per active dataset.
    bool shouldRunRecognition();
    // One recognition pass over the newest frame; does nothing unless a pass is due.
    void recognize();
    void setLowPowerMode(bool on);
    void setHDRecognition(bool hd, bool cycle);
    // The trackers that now run and whether the tracking mask holds this step's drawing; copies
    // the shared tracking mask. Called on the thread that runs the trackers.
    void updateRecognizerService(const std::vector<std::shared_ptr<TrackerBase>>& trackers, bool maskValid);
    // Appends one recognition record per result kept since the last call to the newest frame
    // record of `stats` and forgets the results. Without a frame record nothing is appended and
    // the results stay.
    void updateInternalStats(InternalStats& stats);

    // The steps of a pass.
    // Sets the four uses* flags from the kinds of the active datasets.
    void analyzeDatasetToRecognize();
    // The pass's keyframe of the newest frame (prepareFrame), or an empty keyframe when there is
    // no usable frame: no requested planes, no data, no positive size, a row stride below a row
    // of pixels, or a plane shorter than its rows.
    KeyFrame createKeyFrameFromCameraFrame();
    // The keyframe whose level 0 is the recognition image of `image`: grey, downscaled as the
    // mode and the HD and low-power settings ask; chooses the pass's pre-processing mode.
    KeyFrame prepareFrame(BaseLayer<unsigned char>& image);
    // The mask views, the keyframe's camera and the search region for the recognition image.
    void frameCropping(BaseLayer<unsigned char>& image, KeyFrame& keyFrame);
    // Searches every active dataset with room for another target.
    void recognizeSync(const KeyFrame& keyFrame, const KeyFrame& imageFrame, const KeyFrame& colorInvariantFrame);

    // Keypoints detected for a recognition image of width x height pixels.
    static int keypointBudget(int width, int height);

    std::shared_ptr<CollectionManager> collectionManager;
    Localizer localizer;
    BaseClassification classification;  // pass
    // The tracker's judgement of each planar target recognised in a pass, on the pass's frame:
    // only poses that hold there are reported (aligned as the tracker would align them).
    RecognisedPoseCheck poseCheck;  // pass
    // The trackers last handed over, and what the run rule reads of them (taken at the hand-over
    // on the trackers' own thread); both under serviceMutex.
    std::vector<std::shared_ptr<TrackerBase>> activeTrackers;
    std::vector<TrackerRecord> trackerRecords;
    // The trackers a hand-over replaced, let go once serviceMutex is free; the hand-over's thread
    // alone uses it.
    std::vector<std::shared_ptr<TrackerBase>> retiredTrackers;
    // The copy of the shared tracking mask, under serviceMutex. A pass views the buffer it found
    // there (viewedMask shares it); the next hand-over then writes the other buffer (spareMask),
    // so pixels a pass reads are never rewritten or freed under it.
    Image<unsigned char> trackingMask;
    Image<unsigned char> spareMask;
    Image<unsigned char> viewedMask;  // pass
    Mask maskView;                    // pass: the mask over the recognition image
    Mask colorInvariantMaskView;      // pass: the mask over the colour-invariant image
    // Installed by the engine before the first pass.
    TargetRecognized onTargetRecognized;
    MapRecognized onMapRecognized;
    AlignmentPoseProvider alignmentPoseProvider;
    std::atomic<bool> lowPowerMode{false};
    std::atomic<bool> hdRecognition{true};
    std::atomic<bool> hdRecognitionCycle{false};
    // Set by the engine to stop passes and deliveries.
    std::atomic<bool> recognitionStopped{false};
    // The pool task records RecognitionTask runs the passes through, kept from request to
    // request; made at the first request, touched only by the thread that requests passes.
    std::array<PoolTask, 2> passTasks;
    std::atomic<bool> recognitionRunning{false};
    std::atomic<bool> trackingMaskValid{false};
    int frameCounter = 0;                      // pass
    FramePreProcessing preProcessing = FULL_FRAME;  // pass
    std::mutex serviceMutex;
    // The results of the passes since the last statistics call, under serviceMutex: per dataset
    // id the newest map result, and the newest kKeptTargetResults image-target results (an app
    // that never reads the statistics would otherwise keep every result of every pass).
    static constexpr std::size_t kKeptTargetResults = 16;
    std::unordered_map<long, Result3D> results3d;
    std::unordered_map<long, std::vector<RecognizedTargetResult>> results2d;
    std::mutex frameMutex;
    // The newest frame and its metadata, under frameMutex.
    ovrix::sdk::ManagedCameraFrame cameraFrame;
    ovrix::sdk::ColorCameraFrameMetadata cameraMetadata;
    // The pass's own copies of both, taken together under frameMutex.
    ovrix::sdk::ManagedCameraFrame passFrame;
    ovrix::sdk::ColorCameraFrameMetadata passMetadata;
    // What the active datasets need in this pass.
    bool usesMapDatasets = false;
    bool usesCollectionDatasets = false;
    bool usesOnDeviceDatasets = false;
    bool usesObjectModel = false;
    // The last recount, under serviceMutex, and the pass's copy of it.
    TrackerCounts trackerCountPerDataset;
    TrackerCounts passTrackerCounts;
    // Per-level FAST thresholds, adapted by each detection.
    std::vector<int> detectorThresholds;  // pass
    Region recognitionRegion;             // pass

private:
    // The room of dataset `id` for another target, from one read of its maximum; 0 or less when
    // it has none.
    static std::int64_t roomOf(const DatasetBase& dataset, unsigned int count);
    static unsigned int countOf(const TrackerCounts& counts, long id);
    // The uses* flags one active dataset sets.
    void analyzeDataset(long id, const std::shared_ptr<DatasetBase>& dataset);
    void searchMaps(long id, const std::shared_ptr<MapCollection>& collection, const KeyFrame& keyFrame);
    void searchTargets(long id, const std::shared_ptr<DatasetBase>& dataset, std::int64_t room,
                       const KeyFrame& imageFrame, const KeyFrame& colorInvariantFrame);

    // The pass's keyframes and working lists, kept so that their storage is reused: the pass
    // keyframe, the keyframes the image-target searches detect their own features in, the grey
    // image of a colour frame that is then downscaled, a colour frame's packed copy, and the
    // active datasets.
    KeyFrame passKeyFrame;
    KeyFrame passImageFrame;
    KeyFrame passColorInvariantFrame;
    Image<unsigned char> passGrey;
    Image<unsigned char> passPacked;
    std::vector<DatasetEntry> passDatasets;
    std::vector<RecognizedTargetResult> found;
    std::vector<RecognizedTargetResult> foundColorInvariant;
    std::vector<RecognizedTargetResult> delivered;
};

}  // namespace keldra
