// A picture tracked through the public API as an app tracks it: opencv-doc's box.png as an
// on-device target, rendered over its box_in_scene.png along a 300-frame camera path (enter,
// approach, tilt, roll, sideways motion, out of view for 20 frames and back), NV21 frames pushed
// into the camera module, each followed by update and draw. What the observer hears is checked
// against the renderer's truth.

#include "sdk/tracking/ImageTrackerConfiguration.h"
#include "tests/scene/CameraPaths.h"
#include "tests/scene/PictureTrackingRun.h"
#include "tests/end_to_end/support/BoxPictures.h"
#include "tests/end_to_end/support/FrameChecks.h"
#include "tests/scene/TargetOverlay.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace ovrix::test {
namespace {

using Outcome = PictureTrackingRun::FrameOutcome;
using Kind = ImageEventRecorder::Kind;

// The whole sequence is run once and shared by the checks below.
class ImageTrackingEndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!boxPicturesInstalled()) {
            return;
        }
        directory = std::make_unique<TempDir>();
        PictureTrackingRun run(boxSetup(directory->path(), true));
        const std::vector<Shot> shots = pictureSequence(run.camera());
        ASSERT_TRUE(run.start(shots.front(), failure)) << failure;
        for (std::size_t k = 0; k < shots.size(); ++k) {
            frames.push_back(run.step(static_cast<int>(k), shots[k]));
        }
        events = run.recorder().events();
        run.stop();
    }

    static void TearDownTestSuite() {
        frames.clear();
        events.clear();
        directory.reset();
    }

    void SetUp() override {
        if (!boxPicturesInstalled()) {
            GTEST_SKIP() << "needs opencv-doc's box.png and box_in_scene.png in " << kOpenCvDocPictures;
        }
        ASSERT_EQ(frames.size(), 300u) << failure;
    }

    static std::unique_ptr<TempDir> directory;
    static std::string failure;
    static std::vector<Outcome> frames;
    static std::vector<ImageEventRecorder::Event> events;
};

std::unique_ptr<TempDir> ImageTrackingEndToEnd::directory;
std::string ImageTrackingEndToEnd::failure;
std::vector<Outcome> ImageTrackingEndToEnd::frames;
std::vector<ImageEventRecorder::Event> ImageTrackingEndToEnd::events;

TEST_F(ImageTrackingEndToEnd, TargetsLoadOnceAndEveryReportFollowsItsFramesBegin) {
    EXPECT_EQ(std::count_if(events.begin(), events.end(), [](const auto& e) { return e.kind == Kind::Finished; }), 1);
    EXPECT_EQ(std::count_if(events.begin(), events.end(), [](const auto& e) { return e.kind == Kind::Failed; }), 0);
    for (std::size_t k = 0; k < frames.size(); ++k) {
        EXPECT_TRUE(frames[k].beganFirst) << "frame " << k;
        EXPECT_LE(frames[k].reports, 1) << "one target, one report a frame: frame " << k;
    }
    for (const auto& event : events) {
        if (event.kind == Kind::Recognized || event.kind == Kind::Tracked || event.kind == Kind::Lost) {
            EXPECT_EQ(event.name, "box");
        }
    }
}

TEST_F(ImageTrackingEndToEnd, RecognisedSoonAfterComingWhollyIntoViewBothTimes) {
    expectRecognisedSoonAfterComingWhollyIntoView(frames);
}

TEST_F(ImageTrackingEndToEnd, TrackedOnEveryFrameWhileMostOfItIsInViewAndLostSoonAfterItLeaves) {
    expectTrackedWhileMostlyInViewAndLostSoonAfterLeaving(frames);
}

TEST_F(ImageTrackingEndToEnd, ReportedOutlineLiesOnThePicture) { expectOutlineOnThePicture(frames, 150); }

}  // namespace
}  // namespace ovrix::test
