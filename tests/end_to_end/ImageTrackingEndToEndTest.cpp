// A picture tracked through the public API as an app tracks it: opencv-doc's box.png as an
// on-device target, rendered over its box_in_scene.png along a 300-frame camera path (enter,
// approach, tilt, roll, sideways motion, out of view for 20 frames and back), NV21 frames pushed
// into the camera module, each followed by update and draw. What the observer hears is checked
// against the renderer's truth.

#include "sdk/tracking/ImageTrackerConfiguration.h"
#include "tests/scene/CameraPaths.h"
#include "tests/scene/PictureTrackingRun.h"
#include "tests/end_to_end/support/BoxPictures.h"
#include "tests/end_to_end/support/FrameSearch.h"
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
    const int whole = firstFrom(frames, 0, [](const Outcome& f) { return f.wholeInView; });
    ASSERT_GE(whole, 0);
    const int recognized = firstFrom(frames, 0, [](const Outcome& f) { return f.recognized; });
    ASSERT_GE(recognized, 0) << "never recognised";
    EXPECT_LE(recognized, whole + 10) << "wholly in view from frame " << whole;

    const int out = firstFrom(frames, recognized, [](const Outcome& f) { return f.visibleShare == 0.0; });
    ASSERT_GT(out, recognized);
    const int back = firstFrom(frames, out, [](const Outcome& f) { return f.wholeInView; });
    ASSERT_GT(back, out);
    const int again = firstFrom(frames, out, [](const Outcome& f) { return f.recognized; });
    ASSERT_GE(again, 0) << "not recognised after coming back at frame " << back;
    EXPECT_LE(again, back + 10) << "wholly in view again from frame " << back;
}

TEST_F(ImageTrackingEndToEnd, TrackedOnEveryFrameWhileMostOfItIsInViewAndLostSoonAfterItLeaves) {
    bool known = false;
    int outSince = -1;
    for (int k = 0; k < static_cast<int>(frames.size()); ++k) {
        const Outcome& f = frames[static_cast<std::size_t>(k)];
        if (f.recognized) {
            EXPECT_FALSE(known) << "recognised again while tracked, frame " << k;
            known = true;
            continue;
        }
        if (known && f.visibleShare >= 0.6) {
            EXPECT_TRUE(f.tracked) << "frame " << k << ", " << f.visibleShare * 100 << " % in view";
        }
        if (f.lost) {
            EXPECT_TRUE(known) << "lost without being recognised, frame " << k;
            known = false;
        }
        outSince = f.visibleShare == 0.0 ? (outSince < 0 ? k : outSince) : -1;
        if (outSince >= 0) {
            EXPECT_FALSE(f.recognized || f.tracked) << "reported while out of view, frame " << k;
            EXPECT_FALSE(known && k >= outSince + 5) << "not lost 5 frames after leaving at frame " << outSince;
            EXPECT_FALSE(f.lost && k > outSince + 5) << "lost late, frame " << k;
        }
    }
}

TEST_F(ImageTrackingEndToEnd, ReportedOutlineLiesOnThePicture) {
    std::vector<double> errors;
    for (const Outcome& f : frames) {
        if (f.recognized || f.tracked) {
            for (const double d : cornerDistances(f.reported, f.truth)) {
                errors.push_back(d);
            }
        }
    }
    ASSERT_GT(errors.size(), 4u * 150u) << "tracked on too few frames to measure";
    EXPECT_LE(quantile(errors, 0.5), 2.0);
    EXPECT_LE(quantile(errors, 0.95), 5.0);
}

}  // namespace
}  // namespace ovrix::test
