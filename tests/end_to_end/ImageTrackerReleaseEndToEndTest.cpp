// An app that lets go of its image tracker, or stops and destroys the SDK, while the tracker
// tracks a picture in a running camera sequence (grey frames), also from inside one of the
// tracker's own callbacks: nothing is reported after the release, the host's camera may keep
// delivering frames to the component (also once the SDK object is gone), and nothing is used
// after it is freed or leaks (AddressSanitizer) or races (ThreadSanitizer).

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

struct InCallbackCase {
    const char* name;
    // The report inside which the app lets go.
    ImageEventRecorder::Kind at;
    // The SDK object, else the tracker.
    bool sdk;
};

class ReleaseInCallback : public ::testing::TestWithParam<InCallbackCase> {};

TEST_P(ReleaseInCallback, TheReleaseCompletesAfterTheCallbackAndNothingIsReportedAfterIt) {
    if (!boxPicturesInstalled()) {
        GTEST_SKIP() << "needs opencv-doc's box.png and box_in_scene.png in " << kOpenCvDocPictures;
    }
    const InCallbackCase c = GetParam();
    // Set on the update thread, which is this one: the component is ticked from here.
    bool released = false;
    const TempDir directory;
    PictureTrackingRun run(boxSetup(directory.path(), false));
    run.recorder().onEvent = [&run, &released, c](const ImageEventRecorder::Event& event) {
        // Reports of the frames pushed while the collection loads (tick -1) leave the app be,
        // but for the loading outcome itself.
        if (released || event.kind != c.at || (event.tick < 0 && c.at != ImageEventRecorder::Kind::Finished)) {
            return;
        }
        released = true;
        if (c.sdk) {
            run.destroySdk();
        } else {
            run.releaseTracker();
        }
    };
    std::string failure;
    const std::vector<Shot> shots = pictureSequence(run.camera());
    ASSERT_TRUE(run.start(shots.front(), failure)) << failure;

    int k = 0;
    for (; k < 80 && !released; ++k) {
        run.step(k, shots[static_cast<std::size_t>(k)]);
    }
    ASSERT_TRUE(released) << "no " << kindName(c.at) << " report by frame " << k;
    const std::vector<ImageEventRecorder::Event> atRelease = run.recorder().events();
    if (!c.sdk && c.at != ImageEventRecorder::Kind::Finished) {
        // The tracker went once the tick was over: its last reports are its target lost.
        ASSERT_FALSE(atRelease.empty());
        EXPECT_EQ(atRelease.back().kind, ImageEventRecorder::Kind::Lost);
    }
    // A host ticks the component only while the SDK object lives.
    for (const int end = k + 5; k < end; ++k) {
        run.pushOnly(k, shots[static_cast<std::size_t>(k)], !c.sdk);
    }
    const std::vector<ImageEventRecorder::Event> after = run.recorder().events();
    for (std::size_t i = atRelease.size(); i < after.size(); ++i) {
        ADD_FAILURE() << kindName(after[i].kind) << " reported at tick " << after[i].tick << " after the release";
    }
    run.recorder().onEvent = nullptr;
}

INSTANTIATE_TEST_SUITE_P(
    EndToEnd, ReleaseInCallback,
    ::testing::Values(InCallbackCase{"TrackerInFinishedLoading", ImageEventRecorder::Kind::Finished, false},
                      InCallbackCase{"TrackerInRecognized", ImageEventRecorder::Kind::Recognized, false},
                      InCallbackCase{"TrackerInTracked", ImageEventRecorder::Kind::Tracked, false},
                      InCallbackCase{"SdkInFinishedLoading", ImageEventRecorder::Kind::Finished, true},
                      InCallbackCase{"SdkInRecognized", ImageEventRecorder::Kind::Recognized, true},
                      InCallbackCase{"SdkInTrackingUpdatesBegin", ImageEventRecorder::Kind::Begin, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ovrix::test
