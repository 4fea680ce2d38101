#pragma once

// Stand-ins the commands' tests and benchmarks run commands against: trackers and an initialiser
// that record what is asked of them in a journal shared with the test, an image-target dataset
// that needs no file, and plane reconstruction that answers as the test sets it.

#include "engine/image_tracking/InitResult.h"
#include "engine/image_tracking/State.h"
#include "engine/image_tracking/TargetState.h"
#include "engine/image_tracking/TrackerBase.h"
#include "engine/map/MeasuredPointCloud.h"
#include "engine/planes/ReconstructionInterface.h"
#include "engine/serialization/PointXYZ.h"
#include "engine/slam_init/Initializer.h"
#include "tests/engine/support/DatasetScene.h"

#include <TooN/se3.h>
#include <Eigen/Core>

#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace keldra::test {

// Entries "<name> <call>" in call order, from whichever thread calls.
class Journal {
public:
    void note(const std::string& entry) {
        std::lock_guard<std::mutex> lock(mutex);
        entries.push_back(entry);
    }
    std::vector<std::string> taken() {
        std::lock_guard<std::mutex> lock(mutex);
        return std::move(entries);
    }

private:
    std::mutex mutex;
    std::vector<std::string> entries;
};

// A tracker of a dataset under a name, running until it is stopped. What the commands read of a
// tracker is set by the test; what they ask of it goes to the journal.
class CommandTracker : public TrackerBase {
public:
    CommandTracker(std::string name, std::int64_t datasetId, bool extended, Journal& journal,
                    TrackerType type = TrackerType::ImageTarget)
        : TrackerBase(type, datasetId), journal(journal) {
        trackerName = std::move(name);
        extendedTracking = extended;
        active = true;
    }
    void initTracking(const CameraModel_<float>&, InitResult&) override {}
    bool run(MultiFrame&) override { return active; }
    void reset() override { journal.note(trackerName + " reset"); }
    void updateInternalStats(InternalStats&) override {}
    TargetState& getTargetState() override { return state; }
    void updateOrientation(float* matrix) override {
        journal.note(trackerName + " orientation");
        if (matrix != nullptr) {
            orientation.assign(matrix, matrix + 16);
        }
    }
    void stopTracking() override {
        journal.note(trackerName + " stop");
        active = false;
    }
    bool isTrackerActive() const override { return active; }
    void updateAlignmentPose(const TooN::SE3<float>& pose) override { alignmentPose = pose; }
    ovrix::sdk::Rectangle<int> getBoundingBox() override { return box; }
    // As a tracker with a map does: the map's points replace the list's content.
    void getPointCloud(std::vector<PointXYZ>& points) override {
        if (mapPoints) {
            points = *mapPoints;
        }
    }
    void getMeasuredPointCloud(MeasuredPointCloud& cloud) override {
        if (mapPoints) {
            cloud.positions = *mapPoints;
            cloud.measurementCounts.assign(mapPoints->size(), 2);
            cloud.maxParallax.assign(mapPoints->size(), 5.0f);
        }
    }

    Journal& journal;
    TargetState state;
    ovrix::sdk::Rectangle<int> box;
    std::optional<std::vector<PointXYZ>> mapPoints;  // none: a tracker without a map
    std::optional<TooN::SE3<float>> alignmentPose;
    std::vector<float> orientation;
};

// An image-target dataset of one target, "poster".
inline std::shared_ptr<NamedDataset> posterDataset() {
    return std::make_shared<NamedDataset>(std::vector<std::string>{"poster"});
}

// A map initialiser of a dataset whose result has the given init kind.
class CommandInitializer : public Initializer {
public:
    CommandInitializer(std::int64_t datasetId, std::int32_t initKind, Journal& journal)
        : Initializer(datasetId), journal(journal) {
        result.initKind = initKind;
    }
    void initialize() override { journal.note("initializer initialize"); }
    int process(KeyFrame&) override { return 1; }
    InitResult& getResult() override { return result; }
    void reset() override { journal.note("initializer reset"); }
    void updateOrientation(float*) override { journal.note("initializer orientation"); }
    int getState() override { return 1; }
    void updateInternalStats(InternalStats&) override {}
    TargetState& getTargetState() override { return targetState; }
    std::string& getUniqueTargetName() override { return name; }

    Journal& journal;
    InitResult result;
    TargetState targetState;
    std::string name = "instant";
};

// Plane reconstruction whose answers the test sets. It keeps the mode and filter it is given and
// refuses mode 5 as plane detection does; the scene hit is the first point of a cloud that has one.
class ScriptedReconstruction : public ReconstructionInterface {
public:
    void update(const TargetState&) override {}
    bool getSceneHitPoint(float x, float y, const MeasuredPointCloud& points, Eigen::Vector3f& point) override {
        sceneQueries.push_back({x, y, static_cast<float>(points.positions.size())});
        sceneClouds.push_back(points);
        if (points.positions.empty()) {
            return false;
        }
        point = Eigen::Vector3f(points.positions.front().x, points.positions.front().y, points.positions.front().z);
        return true;
    }
    bool getDepthMapHitPoint(float, float, Eigen::Vector3f& point, std::optional<Eigen::Vector3f>& normal) override {
        if (!depthHit) {
            return false;
        }
        point = *depthHit;
        normal = depthNormal;
        return true;
    }
    void updateInternalStats(InternalStats&, int) override {}
    void updateMapInfo(CachedMapInfo&) override {}
    void updateState(State& state) override { state.planes.assign(planes.begin(), planes.end()); }
    ReturnStatus setPlaneDetectionMode(PlaneDetection::Mode value) override {
        if (value == PlaneDetection::Triangulation) {
            return ReturnStatus::failure(
                "unsupported plane detection mode set. currently no triangulation is supported by plane detection");
        }
        mode = value;
        return ReturnStatus::ok();
    }
    void setPlaneFilter(PlaneType value) override { filter = value; }
    PlaneDetection::Mode getPlaneDetectionMode() const override { return mode; }
    PlaneType getPlaneFilter() const override { return filter; }
    void setGravity(const Eigen::Vector3f&) override {}
    void reset() override {
        ++resets;
        planes.clear();
    }
    void setEppConfiguration(bool) override {}
    void newCameraFrameAvailable(ovrix::sdk::ManagedCameraFrame&) override {}
    bool hasDepthAndPose() override { return depthAndPose; }

    PlaneDetection::Mode mode = PlaneDetection::Off;
    PlaneType filter = PlaneTypeAll;
    bool depthAndPose = false;
    std::optional<Eigen::Vector3f> depthHit;  // none: the depth shows nothing there
    std::optional<Eigen::Vector3f> depthNormal;
    std::vector<Plane> planes;
    // Per scene hit test: x, y and the size of the cloud it was given.
    std::vector<std::array<float, 3>> sceneQueries;
    // The points of each scene query, with their measurements.
    std::vector<MeasuredPointCloud> sceneClouds;
    int resets = 0;
};

}  // namespace keldra::test
