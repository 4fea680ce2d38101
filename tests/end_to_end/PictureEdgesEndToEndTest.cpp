// Pictures at the edges of the view, through the public API as an app tracks them: opencv-doc's
// box.png and graf1.png as on-device targets, each held still while the view moves off it at 6
// pixels a frame and back. Where only part of a picture is in view, nothing is reported that lies
// off it: no recognition and no tracked frame more than 5 pixels off at a corner in view; and
// coming back, the picture is found again within 10 frames of being half in view. Then the same
// in an app's conditions: the picture on a textured wall, shown, looked away from and come back
// to at an app's speeds, with the engine asynchronous as the SDK ships it.

#include "tests/end_to_end/support/BoxPictures.h"
#include "tests/end_to_end/support/FrameChecks.h"
#include "tests/scene/CameraPaths.h"
#include "tests/scene/PictureTrackingRun.h"
#include "tests/scene/TargetOverlay.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace ovrix::test {
namespace {

using Outcome = PictureTrackingRun::FrameOutcome;

// The farthest a reported corner lies from its true place, among the true corners in the image.
double visibleCornerError(const Outcome& frame, const PinholeCamera& camera) {
    const std::array<double, 4> distances = cornerDistances(frame.reported, frame.truth);
    double worst = 0.0;
    for (std::size_t i = 0; i < 4; ++i) {
        const Point2& c = frame.truth[i];
        if (c.x >= 0.0 && c.y >= 0.0 && c.x <= camera.width && c.y <= camera.height) {
            worst = std::max(worst, distances[i]);
        }
    }
    return worst;
}

struct Picture {
    const char* name;
    const char* file;
};

bool pictureInstalled(const Picture& picture) {
    return boxPicturesInstalled() && std::filesystem::exists(kOpenCvDocPictures + picture.file);
}

// The box run's set-up with `picture` as its target.
PictureTrackingRun::Setup pictureSetup(const std::string& workDirectory, const Picture& picture) {
    PictureTrackingRun::Setup setup = boxSetup(workDirectory, true);
    setup.targetFile = kOpenCvDocPictures + picture.file;
    setup.target = loadGreyImage(setup.targetFile);
    return setup;
}

class PictureEdgesEndToEnd : public ::testing::TestWithParam<Picture> {};

TEST_P(PictureEdgesEndToEnd, NothingReportedOffThePartInViewAndFoundAgainSoon) {
    if (!pictureInstalled(GetParam())) {
        GTEST_SKIP() << "needs opencv-doc's pictures in " << kOpenCvDocPictures;
    }
    const TempDir directory;
    PictureTrackingRun run(pictureSetup(directory.path(), GetParam()));
    const std::vector<Shot> shots = pictureLeavingAndReturning(run.camera(), 6.0);
    std::string failure;
    ASSERT_TRUE(run.start(shots.front(), failure)) << failure;
    std::vector<Outcome> frames;
    for (std::size_t k = 0; k < shots.size(); ++k) {
        frames.push_back(run.step(static_cast<int>(k), shots[k]));
    }
    run.stop();

    double worstRecognised = 0.0;
    double worstTracked = 0.0;
    int away = -1;
    for (int k = 0; k < static_cast<int>(frames.size()); ++k) {
        const Outcome& f = frames[static_cast<std::size_t>(k)];
        SCOPED_TRACE(::testing::Message() << "frame " << k << ", " << f.visibleShare * 100.0 << " % in view");
        if (f.recognized || f.tracked) {
            const double error = visibleCornerError(f, run.camera());
            EXPECT_LE(error, 5.0) << (f.recognized ? "recognised" : "tracked");
            double& worst = f.recognized ? worstRecognised : worstTracked;
            worst = std::max(worst, error);
        }
        away = away < 0 && f.visibleShare == 0.0 ? k : away;
    }
    ASSERT_GE(away, 0) << "the path takes the picture out of view";
    // Back: half in view, then found again.
    int halfBack = -1;
    int found = -1;
    for (int k = away; k < static_cast<int>(frames.size()); ++k) {
        const Outcome& f = frames[static_cast<std::size_t>(k)];
        halfBack = halfBack < 0 && f.visibleShare >= 0.5 ? k : halfBack;
        found = found < 0 && f.recognized ? k : found;
    }
    ASSERT_GE(halfBack, 0);
    ASSERT_GE(found, 0) << "not found again";
    EXPECT_LE(found, halfBack + 10) << "half in view again from frame " << halfBack;
    EXPECT_TRUE(frames.back().tracked);
    std::printf("%s: worst corner in view %.2f px recognised, %.2f px tracked; half back at %d, found at %d\n",
                GetParam().name, worstRecognised, worstTracked, halfBack, found);
}

INSTANTIATE_TEST_SUITE_P(Pictures, PictureEdgesEndToEnd,
                         ::testing::Values(Picture{"box", "box.png"}, Picture{"graf1", "graf1.png"}),
                         [](const ::testing::TestParamInfo<Picture>& info) { return std::string(info.param.name); });

struct LookingAway {
    Picture picture;
    // How fast the view leaves the picture and comes back to it, pixels a frame.
    double speed;
};

// The picture hangs on a wall papered with opencv-doc's box_in_scene.png (mirrored, so that the
// wall shows no second box), whose texture moves with the picture as the camera moves. The
// engine runs its background work on the worker pool as an app's does, its recognition passes
// paced as on a device fast enough for 30 frames a second (RecognitionPacer.h): a pass runs
// beside the frame it started on, and what it recognised is tracked from the next frame on, when
// a moving picture has moved on by a frame.
class PictureOnAWallEndToEnd : public ::testing::TestWithParam<LookingAway> {};

TEST_P(PictureOnAWallEndToEnd, RecognisedAtOnceAndFoundAgainSoonAfterComingBack) {
    const LookingAway& c = GetParam();
    if (!pictureInstalled(c.picture)) {
        GTEST_SKIP() << "needs opencv-doc's pictures in " << kOpenCvDocPictures;
    }
    const TempDir directory;
    PictureTrackingRun::Setup setup = pictureSetup(directory.path(), c.picture);
    setup.wall = setup.backdrop;
    setup.synchronousEngine = false;
    setup.pacedRecognition = true;
    PictureTrackingRun run(setup);
    const std::vector<Shot> shots = pictureShownAndLookedAwayFrom(run.camera(), c.speed);
    std::string failure;
    ASSERT_TRUE(run.start(shots.front(), failure)) << failure;
    std::vector<Outcome> frames;
    for (std::size_t k = 0; k < shots.size(); ++k) {
        frames.push_back(run.step(static_cast<int>(k), shots[k]));
    }
    const std::vector<ImageEventRecorder::Event> events = run.recorder().events();
    run.stop();

    // Recognised within 3 frames of the one whose tick heard the targets loaded (tick -1).
    const auto recognition = std::find_if(events.begin(), events.end(), [](const ImageEventRecorder::Event& e) {
        return e.kind == ImageEventRecorder::Kind::Recognized;
    });
    ASSERT_NE(recognition, events.end()) << "never recognised";
    EXPECT_LE(recognition->tick, 2);
    double worst = 0.0;
    for (int k = 0; k < static_cast<int>(frames.size()); ++k) {
        const Outcome& f = frames[static_cast<std::size_t>(k)];
        if (f.recognized || f.tracked) {
            const double error = visibleCornerError(f, run.camera());
            EXPECT_LE(error, 5.0) << "frame " << k << ", " << f.visibleShare * 100.0 << " % in view";
            worst = std::max(worst, error);
        }
    }
    const int away = firstFrom(frames, 0, [](const Outcome& f) { return f.visibleShare == 0.0; });
    ASSERT_GE(away, 0) << "the path takes the picture out of view";
    const int halfBack = firstFrom(frames, away, [](const Outcome& f) { return f.visibleShare >= 0.5; });
    ASSERT_GE(halfBack, 0);
    const int found = firstFrom(frames, away, [](const Outcome& f) { return f.recognized; });
    ASSERT_GE(found, 0) << "not found again";
    EXPECT_LE(found, halfBack + 10) << "half in view again from frame " << halfBack;
    const int reported = static_cast<int>(std::count_if(frames.begin() + away, frames.end(), [](const Outcome& f) {
        return f.recognized || f.tracked;
    }));
    std::printf("%s at %.0f px a frame: recognised at %d; half back at %d, found at %d; %d of %zu frames from %d "
                "reported; worst corner in view %.2f px\n",
                c.picture.name, c.speed, recognition->tick, halfBack, found, reported, frames.size() - away, away,
                worst);
}

INSTANTIATE_TEST_SUITE_P(
    PicturesAndSpeeds, PictureOnAWallEndToEnd,
    ::testing::Values(LookingAway{{"graf1", "graf1.png"}, 12.0}, LookingAway{{"graf1", "graf1.png"}, 20.0},
                      LookingAway{{"box", "box.png"}, 12.0}, LookingAway{{"box", "box.png"}, 20.0}),
    [](const ::testing::TestParamInfo<LookingAway>& info) {
        return std::string(info.param.picture.name) + "At" + std::to_string(static_cast<int>(info.param.speed));
    });

}  // namespace
}  // namespace ovrix::test
