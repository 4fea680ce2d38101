#pragma once

// What the hand-over from recognition is tested with: a tracker manager over a real dataset
// manager, image-target datasets that only name their targets, 64 x 48 target models, trackers'
// records as the step publishes them, and a stand-in object tracker that keeps the start it was
// given.

#include "engine/camera/CameraModel.h"
#include "engine/image_tracking/InitResult.h"
#include "engine/image_tracking/ServiceStatus.h"
#include "engine/loader/MapManager.h"
#include "engine/map/Map.h"
#include "engine/recognition/Model2d.h"
#include "engine/recognition/OXMTClassification.h"
#include "engine/service/RecognizerService.h"
#include "engine/service/TimingManager.h"
#include "engine/service/TrackerManager.h"
#include "tests/engine/service/support/ScriptedTrackers.h"
#include "tests/engine/service/support/ServiceDoubles.h"

#include <TooN/se3.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace keldra::test {

// Dataset ids of the hand-over tests: image targets, maps, and another dataset.
constexpr long kImages = 3;
constexpr long kMaps = 4;
constexpr long kOther = 8;

// An image-target dataset that names its targets and holds nothing else: the dataset manager
// treats it as an on-device dataset (its extended collection is one empty map).
class NamedImageTargets : public OXMTClassification {
public:
    explicit NamedImageTargets(std::vector<std::string> names) : names(std::move(names)) {}
    bool isGood() const override { return true; }
    std::uint64_t size() const override { return names.size(); }
    std::vector<std::string> getTargetsName() override { return names; }

    std::vector<std::string> names;
};

// A model of a width x height target; its image is 64 x 48 pixels of diagonal stripes whatever
// its extents.
inline Model2d targetModel(const std::string& name, TargetType type = TargetType::Planar, int width = 64,
                           int height = 48) {
    Model2d model;
    model->name = name;
    model->targetType = static_cast<std::int32_t>(type);
    model->width = width;
    model->height = height;
    std::vector<unsigned char> pixels(64 * 48);
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        pixels[i] = static_cast<unsigned char>(40 + (i % 64 * 5 + i / 64 * 9) % 170);
    }
    model->targetImage = Image<unsigned char>(64, 48, pixels.data(), FrameColorSpace::Grey);
    return model;
}

// A pose translated by (x, y, z), turned by `angle` about z.
inline TooN::SE3<float> poseAt(float x, float y, float z, float angle = 0.0f) {
    return TooN::SE3<float>(TooN::SO3<float>(TooN::makeVector(0.0f, 0.0f, angle)), TooN::makeVector(x, y, z));
}

// What the step publishes of a tracker for recognition.
inline TrackerManager::TrackerRecord trackerRecord(std::int64_t datasetId, const std::string& name, bool active,
                                                   bool extended, const TooN::SE3<float>& pose) {
    TrackerManager::TrackerRecord record;
    record.datasetId = datasetId;
    record.name = name;
    record.active = active;
    record.extended = extended;
    const TooN::Matrix<3, 3, float> rotation = pose.get_rotation().get_matrix();
    for (int column = 0; column < 3; ++column) {
        for (int row = 0; row < 3; ++row) {
            record.pose[static_cast<std::size_t>(4 * column + row)] = rotation(row, column);
        }
        record.pose[static_cast<std::size_t>(12 + column)] = pose.get_translation()[column];
    }
    record.pose[15] = 1.0f;
    return record;
}

// Publishes the manager's trackers for recognition as a step does, the frame they last ran on
// seen by `camera`.
inline void publishRecords(TrackerManager& manager, const CameraModel_<float>& camera = CameraModel_<float>()) {
    if (manager.lastRunFrame.keyFrames.empty()) {
        manager.lastRunFrame.keyFrames.emplace_back();
    }
    manager.lastRunFrame.keyFrames.front().setCameraModel(camera);
    manager.publishTrackerRecords();
}

// A stand-in object tracker: what it was built with and the start it was given.
class RecordingObjectTracker : public RecordingTracker {
public:
    RecordingObjectTracker(TrackerType type, std::int64_t datasetId, Map& map, bool synchronous, int number,
                           bool extended, std::vector<std::string>& journal)
        : RecordingTracker(map.getName() + "_" + std::to_string(number), type, datasetId, false, journal),
          map(&map),
          synchronous(synchronous),
          number(number) {
        trackerName = tag;
        extendedTracking = extended;
    }
    void initTracking(const CameraModel_<float>& camera, InitResult& result) override {
        RecordingTracker::initTracking(camera, result);
        active = true;
        startCamera = camera;
        start = result;
    }

    Map* map;
    bool synchronous;
    int number;
    CameraModel_<float> startCamera;
    InitResult start;
};

// A tracker manager over a dataset manager of its own, whose creator builds stand-in object
// trackers.
struct HandOverScene : ManagerScene {
    explicit HandOverScene(bool synchronous = true) : ManagerScene(synchronous) {
        manager.creator.hybridTrackerFactory = [this](TrackerType type, std::int64_t id, Map& map, bool synchronous,
                                                      int number, bool extended) {
            return std::make_shared<RecordingObjectTracker>(type, id, map, synchronous, number, extended, journal);
        };
    }

    // Holds and activates `dataset` under `id`, which may track `maxTargets` of its targets.
    void activate(long id, const std::shared_ptr<DatasetBase>& dataset, int maxTargets = 1) {
        dataset->maxNumberOfTargets = maxTargets;
        datasets->setCollection(id, dataset);
        datasets->activateDataset(id);
    }
    // Extended tracking for the targets of `id` that `pattern` matches, recognised by `type`.
    void setProperties(long id, const std::string& pattern, bool extended, std::int32_t type = 1) {
        DatasetProperties properties;
        properties.name = pattern;
        properties.extended = extended;
        properties.type = type;
        datasets->changeDatasetPropertiesForDataset(id, properties);
    }
    void setRecords(std::vector<TrackerManager::TrackerRecord> records) {
        std::lock_guard<std::mutex> lock(manager.mutex);
        manager.trackerRecords = std::move(records);
    }
    std::vector<std::pair<std::int64_t, std::shared_ptr<TrackerBase>>> pending() {
        std::lock_guard<std::mutex> lock(manager.mutex);
        return manager.newlyRecognizedTargets;
    }

    std::vector<std::string> journal;
};

}  // namespace keldra::test
