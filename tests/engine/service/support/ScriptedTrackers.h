#pragma once

// What the tracker manager's tests and benchmark drive it with: trackers of every kind and a map
// initialiser whose runs a test scripts, a manager over a dataset manager and recognizer of its
// own, and the 640 x 360 key frames of a step.

#include "engine/camera/CameraModel.h"
#include "engine/foundation/Image.h"
#include "engine/image_tracking/ImageTrackerConfiguration.h"
#include "engine/image_tracking/InitResult.h"
#include "engine/image_tracking/MultiFrame.h"
#include "engine/image_tracking/PatchTracker.h"
#include "engine/image_tracking/ServiceStatus.h"
#include "engine/image_tracking/SharedTrackingData.h"
#include "engine/image_tracking/TargetState.h"
#include "engine/image_tracking/TrackMode.h"
#include "engine/image_tracking/TrackerBase.h"
#include "engine/loader/MapManager.h"
#include "engine/map/KeyFrame.h"
#include "engine/map/Map.h"
#include "engine/planes/ReconstructionInterface.h"
#include "engine/service/RecognizerService.h"
#include "engine/service/TimingManager.h"
#include "engine/service/TrackerManager.h"
#include "engine/slam_init/Initializer.h"
#include "engine/slam_tracking/SlamDescriptorTracker.h"

#include <TooN/TooN.h>
#include <TooN/se3.h>

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace keldra::test {

using Image8 = Image<unsigned char>;

// Which scripted trackers went, in order, and on which thread; the deletion task may write it
// on a pool thread.
class ReleaseLog {
public:
    void record(const std::string& name) {
        std::lock_guard<std::mutex> lock(_mutex);
        _names.push_back(name);
        _threads.push_back(std::this_thread::get_id());
    }
    std::vector<std::string> names() {
        std::lock_guard<std::mutex> lock(_mutex);
        return _names;
    }
    std::vector<std::thread::id> threads() {
        std::lock_guard<std::mutex> lock(_mutex);
        return _threads;
    }

private:
    std::mutex _mutex;
    std::vector<std::string> _names;
    std::vector<std::thread::id> _threads;
};

// What a scripted tracker's runs do, and what it saw.
struct RunScript {
    bool activeAfter = true;     // the tracker's state after each run
    double milliseconds = 1.0;   // each run's reported duration
    int runs = 0;
    TooN::SE3<float> alignment;  // the alignment pose given before the last run
    std::shared_ptr<ReleaseLog> log;
};

// A tracker of `type` that only does what its script says; active from the start.
class ScriptedTracker : public TrackerBase {
public:
    ScriptedTracker(TrackerType type, std::int64_t datasetId, const std::string& name) : TrackerBase(type, datasetId) {
        trackerName = name;
        active = true;
    }
    ~ScriptedTracker() override {
        if (script.log) {
            script.log->record(trackerName);
        }
    }

    void initTracking(const CameraModel_<float>&, InitResult&) override { active = true; }
    bool run(MultiFrame&) override {
        ++script.runs;
        active = script.activeAfter;
        lastRunMilliseconds = script.milliseconds;
        return active;
    }
    void reset() override {}
    void updateInternalStats(InternalStats&) override {}
    TargetState& getTargetState() override { return targetState; }
    void updateOrientation(float*) override {}
    void stopTracking() override { active = false; }
    bool isTrackerActive() const override { return active; }
    void updateAlignmentPose(const TooN::SE3<float>& pose) override { script.alignment = pose; }
    ovrix::sdk::Rectangle<int> getBoundingBox() override { return {}; }

    RunScript script;
    TargetState targetState;
};

// The four corners, clockwise from (x, y), of a side x side square.
inline std::vector<TooN::Vector<2, float>> squareCorners(float x, float y, float side) {
    return {TooN::makeVector(x, y), TooN::makeVector(x + side, y), TooN::makeVector(x + side, y + side),
            TooN::makeVector(x, y + side)};
}

// An image tracker whose run places its target at scripted corners; active from the start.
class ScriptedPatchTracker : public PatchTracker {
public:
    ScriptedPatchTracker(std::int64_t datasetId, const std::string& name)
        : PatchTracker(TrackerType::ImageTarget, datasetId, name, 0, datasetId, ImageTrackerConfiguration(false, false),
                       {}) {
        coarseTrackingGood = true;
        placeAt(squareCorners(100.0f, 100.0f, 100.0f));
    }
    ~ScriptedPatchTracker() override {
        if (script.log) {
            script.log->record(trackerName);
        }
    }

    // The target's corners from the next run on; its size is their area.
    void placeAt(std::vector<TooN::Vector<2, float>> corners) {
        scriptedCorners = std::move(corners);
        frameRegion = scriptedCorners;
        const float side = scriptedCorners[1][0] - scriptedCorners[0][0];
        targetSizeInFrame = side * side;
    }

    bool run(MultiFrame&) override {
        ++script.runs;
        frameRegion = scriptedCorners;
        const float side = scriptedCorners[1][0] - scriptedCorners[0][0];
        targetSizeInFrame = side * side;
        coarseTrackingGood = script.activeAfter;
        fineTrackingGood = false;
        lastRunMilliseconds = script.milliseconds;
        return isTrackerActive();
    }
    void updateAlignmentPose(const TooN::SE3<float>& pose) override { script.alignment = pose; }

    RunScript script;
    std::vector<TooN::Vector<2, float>> scriptedCorners;
};

// The map a scripted SLAM tracker tracks, built before the tracker and gone after it.
struct OwnMap {
    Map ownMap;
};

// A SLAM descriptor tracker whose run sets a scripted pose; active from the start. Its mapper
// runs on the caller's thread; stopping it stops the pool tasks of `number`.
class ScriptedSlamTracker : private OwnMap, public SlamDescriptorTracker {
public:
    ScriptedSlamTracker(std::int64_t datasetId, int number, TrackMode mode = TrackMode::Instant, bool extended = false)
        : SlamDescriptorTracker(TrackerType::InitializedMap, datasetId, ownMap, true, extended, false, mode, number,
                                false) {
        active = true;
    }
    ~ScriptedSlamTracker() override {
        if (script.log) {
            script.log->record(trackerName);
        }
    }

    bool run(MultiFrame&) override {
        ++script.runs;
        pose = scriptedPose;
        active = script.activeAfter;
        lastRunMilliseconds = script.milliseconds;
        return active;
    }
    void updateAlignmentPose(const TooN::SE3<float>& alignment) override { script.alignment = alignment; }

    RunScript script;
    TooN::SE3<float> scriptedPose;
};

// A map initialiser that reports a scripted state after every frame.
class ScriptedInitializer : public Initializer {
public:
    ScriptedInitializer(std::int64_t datasetId, int state, std::int32_t initKind = 1)
        : Initializer(datasetId), state(state) {
        result.initKind = initKind;
    }

    void initialize() override {}
    int process(KeyFrame& frame) override {
        ++processed;
        lastFrame = frame;
        return state;
    }
    InitResult& getResult() override { return result; }
    void reset() override {}
    void updateOrientation(float*) override {}
    int getState() override { return state; }
    void updateInternalStats(InternalStats&) override {}
    TargetState& getTargetState() override { return targetState; }
    std::string& getUniqueTargetName() override { return name; }

    int state;
    InitResult result;
    TargetState targetState;
    std::string name = "instant";
    int processed = 0;
    KeyFrame lastFrame;
};

// A pinhole camera of focal length 500 centred on a width x height image.
inline CameraModel_<float> centredCamera(int width, int height) {
    CameraModel_<float> camera;
    camera.setupCameraWithParams(width, height,
                                 {500.0f, 500.0f, 0.5f * static_cast<float>(width), 0.5f * static_cast<float>(height)},
                                 DistortionMode::None);
    return camera;
}

// A zero width x height shared tracking mask with an empty region while it lives; the process's
// mask and region come back afterwards.
class SharedTrackingScope {
public:
    SharedTrackingScope(int width, int height) {
        SharedTrackingData& shared = SharedTrackingData::get_instance();
        _savedMask = shared.mask;
        _savedRegion = shared.region;
        shared.mask = Image8(width, height, nullptr, FrameColorSpace::Grey);
        shared.region = {width, height, -width, -height};
    }
    ~SharedTrackingScope() {
        SharedTrackingData& shared = SharedTrackingData::get_instance();
        shared.mask = _savedMask;
        shared.region = _savedRegion;
    }
    SharedTrackingScope(const SharedTrackingScope&) = delete;
    SharedTrackingScope& operator=(const SharedTrackingScope&) = delete;

private:
    Image8 _savedMask;
    ovrix::sdk::Rectangle<int> _savedRegion;
};

// The step's frames of `manager`: one camera's key frame of `image` with a centred camera,
// frame `id`.
inline void showFrame(TrackerManager& manager, const Image8& image, std::int64_t id = 42, long deviceId = 0) {
    KeyFrame keyFrame;
    keyFrame.getLevel(0).image = image;
    keyFrame.setCameraModel(centredCamera(image.width, image.height));
    keyFrame->deviceId = deviceId;
    MultiFrame& frames = manager.multiFrame;
    frames.keyFrames.clear();
    frames.keyFrames.push_back(keyFrame);
    frames.lastFrameId = id;
    frames.hasFrames = true;
    frames.keyFramesPrepared = true;
}

// A plain grey image: cheap features, nothing to find.
inline Image8 greyImage(int width = 640, int height = 360) {
    return Image8(width, height,
                  std::vector<unsigned char>(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 128)
                      .data(),
                  FrameColorSpace::Grey);
}

// A tracker manager over a dataset manager, recognizer and time budget of its own, and a
// 640 x 360 shared tracking mask for its life.
struct ManagerScene {
    static constexpr int kWidth = 640;
    static constexpr int kHeight = 360;

    explicit ManagerScene(bool synchronous = true) { status.synchronous = synchronous; }

    void showGreyFrame(std::int64_t id = 42) { showFrame(manager, greyImage(kWidth, kHeight), id); }

    void setMode(std::int64_t datasetId, TrackMode mode) {
        std::lock_guard<std::mutex> lock(manager.mutex);
        manager.trackModes[datasetId] = mode;
    }
    template <typename Tracker>
    std::shared_ptr<Tracker> add(std::shared_ptr<Tracker> tracker) {
        manager.trackers.push_back(tracker);
        return tracker;
    }
    // One processing step's run, tracking flag in and out.
    bool step(bool hybrid = false) {
        bool tracking = true;
        manager.runTrackersAndInitializers(alignment, tracking, hybrid);
        return tracking;
    }

    SharedTrackingScope sharedTracking{kWidth, kHeight};
    ServiceStatus status;
    TimingManager timing;
    std::shared_ptr<MapManager> datasets = std::make_shared<MapManager>();
    std::shared_ptr<CollectionManager> collections = datasets;
    std::shared_ptr<RecognizerService> recognizer = std::make_shared<RecognizerService>(collections);
    std::shared_ptr<ReconstructionInterface> reconstruction;
    TrackerManager manager{timing, status, collections, recognizer, reconstruction};
    TooN::SE3<float> alignment;
};

}  // namespace keldra::test
