#include "engine/foundation/Layer.h"
#include "engine/image_tracking/TargetState.h"
#include "engine/image_tracking/TrackerBase.h"
#include "engine/serialization/PointXYZ.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace keldra {
namespace {

// A tracker that implements only what the interface leaves open and keeps every base
// behaviour; it tells when it is destroyed.
class BaseBehaviourTracker : public TrackerBase {
public:
    BaseBehaviourTracker(TrackerType type, std::int64_t datasetId, bool* destroyed)
        : TrackerBase(type, datasetId), _destroyed(destroyed) {}
    ~BaseBehaviourTracker() override {
        if (_destroyed) {
            *_destroyed = true;
        }
    }

    void initTracking(const CameraModel_<float>&, InitResult&) override {}
    bool run(MultiFrame&) override { return false; }
    void reset() override {}
    void updateInternalStats(InternalStats&) override {}
    TargetState& getTargetState() override { return state; }
    void updateOrientation(float*) override {}
    void stopTracking() override {}
    bool isTrackerActive() const override { return active; }
    ovrix::sdk::Rectangle<int> getBoundingBox() override { return {1, 2, 3, 4}; }

    TargetState state;

private:
    bool* _destroyed;
};

// Everything the base holds, to see that an operation left it alone.
auto baseFields(const TrackerBase& t) {
    return std::make_tuple(t.extendedTracking, t.lowPower, t.active, t.justInitialized, t.lastRunMilliseconds,
                           t.trackerType, t.datasetId, t.trackerName, t.lastFrameId);
}

TEST(TrackerBase, StartsWithTheGivenKindAndIdAndEverythingElseCleared) {
    const std::int64_t datasetId = (std::int64_t{1} << 40) + 7;  // needs more than 32 bits
    const BaseBehaviourTracker tracker(TrackerType::ExternalPose, datasetId, nullptr);
    EXPECT_EQ(tracker.trackerType, TrackerType::ExternalPose);
    EXPECT_EQ(static_cast<std::int32_t>(tracker.trackerType), 4);
    EXPECT_EQ(tracker.datasetId, datasetId);
    EXPECT_FALSE(tracker.extendedTracking);
    EXPECT_FALSE(tracker.lowPower);
    EXPECT_FALSE(tracker.active);
    EXPECT_FALSE(tracker.justInitialized);
    EXPECT_EQ(tracker.lastRunMilliseconds, 0.0);
    EXPECT_TRUE(tracker.trackerName.empty());
    EXPECT_EQ(tracker.lastFrameId, -1);
    EXPECT_EQ(sizeof(TrackerType), 4u);
}

TEST(TrackerBase, DefaultOperationsChangeNothing) {
    BaseBehaviourTracker tracker(TrackerType::ImageTarget, -3, nullptr);
    tracker.extendedTracking = true;
    tracker.justInitialized = true;
    tracker.lastRunMilliseconds = 2.5;
    tracker.trackerName = "target_0";
    tracker.lastFrameId = 41;
    tracker.state.isTracked = true;
    tracker.state.poseMatrix[12] = 0.5f;
    const auto before = baseFields(tracker);

    bool called = false;
    tracker.updateAlignmentPose(TooN::SE3<float>(TooN::makeVector(0.1f, 0.2f, 0.3f, 0.01f, 0.02f, 0.03f)));
    tracker.registerMapInfoCallback([&called](CachedMapInfo&) { called = true; });
    tracker.pauseRender();
    tracker.resumeRender();
    const Layer<unsigned char> mask(4, 3, nullptr, FrameColorSpace::Grey);
    tracker.prepareForNextFrame(mask);

    EXPECT_FALSE(called);
    EXPECT_EQ(baseFields(tracker), before);
    EXPECT_TRUE(tracker.state.isTracked);
    EXPECT_EQ(tracker.state.poseMatrix[12], 0.5f);

    std::vector<PointXYZ> points{{1.0f, 2.0f, 3.0f}, {-1.0f, 0.0f, 4.5f}};
    tracker.getPointCloud(points);
    ASSERT_EQ(points.size(), 2u);
    EXPECT_EQ(points[1].x, -1.0f);
    EXPECT_EQ(points[1].z, 4.5f);
}

TEST(TrackerBase, IsDestroyedThroughASharedPointerToTheBase) {
    bool destroyed = false;
    // Owned as the base from the start, so the base's destructor must reach the derived one.
    std::shared_ptr<TrackerBase> tracker(
        static_cast<TrackerBase*>(new BaseBehaviourTracker(TrackerType::Object, 12, &destroyed)));
    tracker->trackerName = "a name long enough to live on the heap, not in the string itself";
    const std::weak_ptr<TrackerBase> watcher = tracker;
    EXPECT_EQ(tracker->getBoundingBox(), (ovrix::sdk::Rectangle<int>{1, 2, 3, 4}));
    tracker.reset();
    EXPECT_TRUE(watcher.expired());
    EXPECT_TRUE(destroyed);
}

}  // namespace
}  // namespace keldra
