// Pictures at the edges of the view, through the public API as an app tracks them: opencv-doc's
// box.png and graf1.png as on-device targets, each held still while the view moves off it at 6
// pixels a frame and back. Where only part of a picture is in view, nothing is reported that lies
// off it: no recognition and no tracked frame more than 5 pixels off at a corner in view; and
// coming back, the picture is found again within 10 frames of being half in view.

#include "tests/end_to_end/support/BoxPictures.h"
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

class PictureEdgesEndToEnd : public ::testing::TestWithParam<Picture> {};

TEST_P(PictureEdgesEndToEnd, NothingReportedOffThePartInViewAndFoundAgainSoon) {
    const Picture& picture = GetParam();
    const std::string file = kOpenCvDocPictures + picture.file;
    if (!boxPicturesInstalled() || !std::filesystem::exists(file)) {
        GTEST_SKIP() << "needs opencv-doc's pictures in " << kOpenCvDocPictures;
    }
    const TempDir directory;
    PictureTrackingRun::Setup setup = boxSetup(directory.path(), true);
    setup.targetFile = file;
    setup.target = loadGreyImage(file);
    PictureTrackingRun run(setup);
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
                picture.name, worstRecognised, worstTracked, halfBack, found);
}

INSTANTIATE_TEST_SUITE_P(Pictures, PictureEdgesEndToEnd,
                         ::testing::Values(Picture{"box", "box.png"}, Picture{"graf1", "graf1.png"}),
                         [](const ::testing::TestParamInfo<Picture>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ovrix::test
