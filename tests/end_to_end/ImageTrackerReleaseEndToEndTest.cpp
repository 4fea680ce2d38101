// An app that lets go of its image tracker, or stops and destroys the SDK, while the tracker
// tracks a picture in a running camera sequence (grey frames): nothing is reported after the
// release, the host's camera may keep delivering frames to the component (also once the SDK
// object is gone), and nothing leaks (AddressSanitizer) or races (ThreadSanitizer).

#include "tests/end_to_end/support/BoxPictures.h"
#include "tests/scene/CameraPaths.h"
#include "tests/scene/PictureTrackingRun.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ovrix::test {
namespace {

struct ReleaseCase {
    const char* name;
    // Release the tracker first, then stop and destroy the SDK; otherwise the other way round.
    bool trackerFirst;
};

class ImageTrackerRelease : public ::testing::TestWithParam<ReleaseCase> {};

TEST_P(ImageTrackerRelease, NothingIsReportedAfterTheReleaseAndTheLoopRunsOn) {
    if (!boxPicturesInstalled()) {
        GTEST_SKIP() << "needs opencv-doc's box.png and box_in_scene.png in " << kOpenCvDocPictures;
    }
    const TempDir directory;
    PictureTrackingRun run(boxSetup(directory.path(), false));
    std::string failure;
    const std::vector<Shot> shots = pictureSequence(run.camera());
    ASSERT_TRUE(run.start(shots.front(), failure)) << failure;

    // Into the approach, until the picture has been tracked for a few frames.
    int k = 0;
    int trackedFrames = 0;
    for (; k < 80 && trackedFrames < 5; ++k) {
        trackedFrames += run.step(k, shots[static_cast<std::size_t>(k)]).tracked ? 1 : 0;
    }
    ASSERT_EQ(trackedFrames, 5) << "not tracked by frame " << k;

    // Letting the tracker go reports its target lost during the release; nothing may come after
    // it. After a stop the app may still hear its target lost, never found or tracked.
    const auto reportsFrom = [&run](std::size_t first, bool lostAllowed) {
        const std::vector<ImageEventRecorder::Event> events = run.recorder().events();
        for (std::size_t i = first; i < events.size(); ++i) {
            const ImageEventRecorder::Kind kind = events[i].kind;
            if (lostAllowed && (kind == ImageEventRecorder::Kind::Begin || kind == ImageEventRecorder::Kind::Lost)) {
                continue;
            }
            ADD_FAILURE() << kindName(kind) << " reported at tick " << events[i].tick;
        }
    };
    if (GetParam().trackerFirst) {
        run.releaseTracker();
        const std::size_t released = run.recorder().events().size();
        for (const int end = k + 5; k < end; ++k) {
            run.step(k, shots[static_cast<std::size_t>(k)]);
        }
        run.stop();
        run.pushOnly(k, shots[static_cast<std::size_t>(k)]);
        ++k;
        run.destroySdk();
        run.pushOnly(k, shots[static_cast<std::size_t>(k)], false);
        reportsFrom(released, false);
    } else {
        run.stop();
        const std::size_t stopped = run.recorder().events().size();
        for (const int end = k + 3; k < end; ++k) {
            run.pushOnly(k, shots[static_cast<std::size_t>(k)]);
        }
        reportsFrom(stopped, true);
        run.destroySdk();
        const std::size_t destroyed = run.recorder().events().size();
        // The component lives on with the host, whose camera may keep delivering frames.
        run.pushOnly(k, shots[static_cast<std::size_t>(k)], false);
        reportsFrom(destroyed, false);
        // The tracker outlived the SDK: letting it go reports its target lost, then nothing.
        run.releaseTracker();
        const std::size_t released = run.recorder().events().size();
        run.pushOnly(k + 1, shots[static_cast<std::size_t>(k + 1)], false);
        reportsFrom(released, false);
    }
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, ImageTrackerRelease,
                         ::testing::Values(ReleaseCase{"TrackerThenSdk", true}, ReleaseCase{"SdkThenTracker", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ovrix::test
