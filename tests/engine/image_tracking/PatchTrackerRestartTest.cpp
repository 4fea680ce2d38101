// A kept image tracker restarted for a new target tracks exactly as a new tracker would: the
// engine keeps trackers that lost their target and restarts them for the next recognition, so
// anything a restart forgot to put back would change what the app sees.
#include "engine/image_tracking/PatchTracker.h"

#include "engine/config/ConfigurationStore.h"
#include "engine/image_tracking/MultiFrame.h"
#include "engine/image_tracking/TargetState.h"
#include "tests/engine/image_tracking/support/PatchTrackerScene.h"
#include "tests/engine/image_tracking/support/SyntheticTargetSequence.h"

#include <gtest/gtest.h>

#include <TooN/se3.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace keldra {
namespace {

// What a tracker reports after each frame, compared byte for byte.
struct Report {
    bool active = false;
    std::array<float, 16> pose{};
    bool tracked = false;
    bool valid = false;
    int number = 0;
    int quality = 0;
    std::array<float, 12> pointPose{};
    int coarseCount = 0;
    int fineCount = 0;
    std::string name;

    bool operator==(const Report& other) const {
        return active == other.active && std::memcmp(pose.data(), other.pose.data(), sizeof pose) == 0 &&
               tracked == other.tracked && valid == other.valid && number == other.number &&
               quality == other.quality &&
               std::memcmp(pointPose.data(), other.pointPose.data(), sizeof pointPose) == 0 &&
               coarseCount == other.coarseCount && fineCount == other.fineCount && name == other.name;
    }
};

Report reportOf(PatchTracker& tracker, bool active) {
    Report report;
    report.active = active;
    const TargetState& state = tracker.getTargetState();
    report.pose = state.poseMatrix;
    report.tracked = state.isTracked;
    report.valid = state.isValid;
    report.number = state.trackerNumber;
    report.quality = state.extendedTrackingQuality;
    const TooN::Matrix<3, 3, float> rotation = tracker.pointPose.get_rotation().get_matrix();
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            report.pointPose[static_cast<std::size_t>(3 * r + c)] = rotation(r, c);
        }
        report.pointPose[static_cast<std::size_t>(9 + r)] = tracker.pointPose.get_translation()[r];
    }
    report.coarseCount = static_cast<int>(tracker.coarsePoints.size());
    report.fineCount = static_cast<int>(tracker.finePoints.size());
    report.name = tracker.trackerName;
    return report;
}

// Runs `tracker` from `start` over `frames` (from `first` on), reporting after each.
std::vector<Report> runOver(PatchTracker& tracker, const Model2d& model, const TooN::SE3<float>& start,
                            const std::vector<KeyFrame>& frames, std::size_t first = 0) {
    test::startTracking(tracker, model, start);
    MultiFrame multiFrame;
    multiFrame.keyFrames.push_back(frames[first]);
    std::vector<Report> reports;
    for (std::size_t i = first; i < frames.size(); ++i) {
        multiFrame.keyFrames.front() = frames[i];
        const bool active = tracker.run(multiFrame);
        reports.push_back(reportOf(tracker, active));
    }
    return reports;
}

TEST(PatchTrackerRestart, ARestartedTrackerTracksAsANewOne) {
    ConfigurationStore::reset();
    constexpr int kFrames = 24;
    for (bool cylinder : {false, true}) {
        const test::SyntheticSequence sequence(cylinder, kFrames);
        // A second target of the same look with a payload of its own: a restart for another
        // model makes the template pyramids and the template again.
        const test::SyntheticTarget other(cylinder);
        const ImageTrackerConfiguration configuration(false, cylinder);
        const std::unique_ptr<PatchTracker> fresh = test::makePatchTracker(configuration);
        const std::vector<Report> expected =
            runOver(*fresh, sequence.target.model, sequence.poses.front(), sequence.frames);
        int trackedFrames = 0;
        for (const Report& report : expected) {
            trackedFrames += report.tracked ? 1 : 0;
        }
        ASSERT_GT(trackedFrames, kFrames / 2) << "the sequence must be tracked to show anything";

        struct History {
            const char* name;
            const Model2d* model;
            bool lost;  // started far off, so that the tracker loses the target
        };
        const History histories[] = {
            {"same model, tracked", &sequence.target.model, false},
            {"same model, lost", &sequence.target.model, true},
            {"other model, tracked", &other.model, false},
            {"other model, lost", &other.model, true},
        };
        for (const History& history : histories) {
            SCOPED_TRACE(std::string(cylinder ? "cylinder, " : "planar, ") + history.name);
            const std::unique_ptr<PatchTracker> kept = test::makePatchTracker(ImageTrackerConfiguration(false, cylinder));
            // Another life first: frames from the middle of the sequence on, from a pose that
            // holds or one 40 cm off.
            TooN::SE3<float> start = sequence.poses[kFrames / 2];
            if (history.lost) {
                start = TooN::SE3<float>(TooN::SO3<float>(), TooN::makeVector(0.4f, -0.3f, 0.0f)) * start;
            }
            runOver(*kept, *history.model, start, sequence.frames, kFrames / 2);
            kept->retire();
            kept->restart(TrackerType::ImageTarget, 42, "poster", 3, 77, {});
            EXPECT_EQ(kept->trackerName, "poster_3");
            const std::vector<Report> reports =
                runOver(*kept, sequence.target.model, sequence.poses.front(), sequence.frames);
            ASSERT_EQ(reports.size(), expected.size());
            for (std::size_t i = 0; i < reports.size(); ++i) {
                EXPECT_TRUE(reports[i] == expected[i]) << "frame " << i;
            }
        }
    }
}

}  // namespace
}  // namespace keldra
