#pragma once

// Stand-ins the commands' tests and benchmarks run commands against: trackers that record what
// is asked of them in a journal shared with the test, and image-target datasets that need no
// file.

#include "engine/image_tracking/TargetState.h"
#include "engine/image_tracking/TrackerBase.h"
#include "engine/map/DatasetBase.h"
#include "engine/serialization/PointXYZ.h"

#include <TooN/se3.h>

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
class ScriptedTracker : public TrackerBase {
public:
    ScriptedTracker(std::string name, std::int64_t datasetId, bool extended, Journal& journal,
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

    Journal& journal;
    TargetState state;
    ovrix::sdk::Rectangle<int> box;
    std::optional<std::vector<PointXYZ>> mapPoints;  // none: a tracker without a map
    std::optional<TooN::SE3<float>> alignmentPose;
    std::vector<float> orientation;
};

// An image-target dataset of the given targets, good unless told otherwise.
class ImageDataset : public DatasetBase {
public:
    explicit ImageDataset(std::vector<std::string> names = {"poster"}, bool good = true)
        : names(std::move(names)), good(good) {}
    bool isGood() const override { return good; }
    int getVersion() const override { return 50; }
    std::uint64_t size() const override { return names.size(); }
    void getCollectionInfo(CollectionInfo&) const override {}
    std::vector<std::string> getTargetsName() override { return names; }
    int getType() override { return kImageTargetType; }

private:
    std::vector<std::string> names;
    bool good;
};

}  // namespace keldra::test
