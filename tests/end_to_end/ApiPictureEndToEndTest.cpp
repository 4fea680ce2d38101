// An app on the public API tracks a picture and presents it: the SDK object with internal OpenGL
// ES rendering into its 640 x 480 view in landscape right, a back camera on the capture rig
// delivering rendered camera images (opencv-doc's box.png held 2.5 units away over its mirrored
// box_in_scene.png, leaving the view and coming back), an image tracker from the picture's file
// URL whose delegate keeps its messages, and a draw handler that draws the tracked outline in
// green through the API's projection and model-view. Each frame is one sample, one display-link
// frame and its present. What the delegate hears and what the view presents are checked against
// the renderer's truth; then the SDK is stopped mid-run, and released while the app still holds
// its tracker.

#include "api/OXOvrixNativeSDK.h"
#include "tests/end_to_end/support/BoxPictures.h"
#include "tests/end_to_end/support/FrameChecks.h"
#include "tests/scene/CameraPaths.h"
#include "tests/scene/PictureApp.h"
#include "tests/scene/TargetOverlay.h"
#include "tests/support/EnvironmentVariableKept.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace ovrix::test {
namespace {

using AppOutcome = PictureApp::FrameOutcome;
using AppKind = ApiEventRecorder::Kind;

PictureApp::Setup boxApp() {
    PictureApp::Setup setup;
    setup.targetFile = kOpenCvDocPictures + "box.png";
    setup.target = loadGreyImage(setup.targetFile);
    setup.backdrop = loadGreyImage(kOpenCvDocPictures + "box_in_scene.png").mirrored();
    setup.synchronousEngine = true;
    return setup;
}

// The SDK's folders ($TMPDIR, $HOME) in a directory of the test's own, put back when it goes.
class SdkFolders {
public:
    SdkFolders() : _temporary("TMPDIR", _root.path()), _home("HOME", _root.path()) {}

private:
    TempDir _root;
    EnvironmentVariableKept _temporary;
    EnvironmentVariableKept _home;
};

// A presented image with what was shown in it: the luma of the frame's sample and both outlines.
struct Presented {
    int frame = 0;
    bool showsTarget = false;
    ovrix::compat::PresentedImage image;
    GreyImage sample;
    std::array<Point2, 4> reported{};
    std::array<Point2, 4> truth{};
};

// The distance of (x, y) from the closed outline through `corners`; infinite when a corner is
// not finite.
double distanceToOutline(const std::array<Point2, 4>& corners, double x, double y) {
    double nearest = INFINITY;
    for (std::size_t k = 0; k < 4; ++k) {
        const Point2 a = corners[k];
        const Point2 b = corners[(k + 1) % 4];
        const double dx = b.x - a.x;
        const double dy = b.y - a.y;
        const double length = dx * dx + dy * dy;
        const double t = length > 0.0 ? std::clamp(((x - a.x) * dx + (y - a.y) * dy) / length, 0.0, 1.0) : 0.0;
        const double d = std::hypot(a.x + t * dx - x, a.y + t * dy - y);
        nearest = std::isfinite(d) ? std::min(nearest, d) : nearest;
    }
    return nearest;
}

struct Rgba {
    int r, g, b;
};

Rgba pixelOf(const ovrix::compat::PresentedImage& image, int x, int y) {
    const std::size_t at = (static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width) + x) * 4;
    return {image.rgba[at], image.rgba[at + 1], image.rgba[at + 2]};
}

bool isGreen(const Rgba& p) { return p.g - std::max(p.r, p.b) > 64; }

// The picture 2.5 units away, tilted 20 degrees: wholly in view right of the middle for 8 frames,
// leaving to the right at 16 pixels a frame until it has gone, out of view for 4 frames, coming
// back at the same speed and held 12 frames once wholly in view again.
std::vector<Shot> leavingAndReturning(const PinholeCamera& camera) {
    constexpr double kNear = 400.0;
    constexpr double kGone = 780.0;
    constexpr double kSpeed = 16.0;
    std::vector<double> columns(8, kNear);
    for (double u = kNear + kSpeed; u < kGone; u += kSpeed) {
        columns.push_back(u);
    }
    columns.insert(columns.end(), 4, kGone);
    for (double u = kGone - kSpeed; u > kNear; u -= kSpeed) {
        columns.push_back(u);
    }
    columns.insert(columns.end(), 12, kNear);
    std::vector<Shot> shots;
    for (const double u : columns) {
        Shot shot;
        shot.pose = pictureShot(camera, u, camera.cy + 10.0, 2.5, 0.35, 0.4, 0.09);
        shot.look.noise = 2.0f;
        shots.push_back(shot);
    }
    return shots;
}

// The picture held in view, leaving and coming back, as one app sees it. Run once and shared by
// the checks below.
class ApiPictureEndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!boxPicturesInstalled()) {
            return;
        }
        folders = std::make_unique<SdkFolders>();
        auto app = std::make_unique<PictureApp>(boxApp());
        const std::vector<Shot> shots = leavingAndReturning(app->camera());
        ASSERT_TRUE(app->start(shots.front(), failure)) << failure;
        for (std::size_t k = 0; k < shots.size(); ++k) {
            frames.push_back(app->step(static_cast<int>(k), shots[k]));
            if (k % 4 == 0) {
                Presented shown;
                shown.frame = static_cast<int>(k);
                shown.showsTarget = frames.back().recognized || frames.back().tracked;
                shown.image = app->presentedImage();
                shown.sample = app->lastSample();
                shown.reported = frames.back().reported;
                shown.truth = frames.back().truth;
                presented.push_back(std::move(shown));
            }
        }
        events = app->recorder().events();
        app.reset();
    }

    static void TearDownTestSuite() {
        frames.clear();
        events.clear();
        presented.clear();
        folders.reset();
    }

    void SetUp() override {
        if (!boxPicturesInstalled()) {
            GTEST_SKIP() << "needs opencv-doc's box.png and box_in_scene.png in " << kOpenCvDocPictures;
        }
        ASSERT_GT(frames.size(), 60u) << failure;
    }

    static std::unique_ptr<SdkFolders> folders;
    static std::string failure;
    static std::vector<AppOutcome> frames;
    static std::vector<ApiEventRecorder::Event> events;
    static std::vector<Presented> presented;
};

std::unique_ptr<SdkFolders> ApiPictureEndToEnd::folders;
std::string ApiPictureEndToEnd::failure;
std::vector<AppOutcome> ApiPictureEndToEnd::frames;
std::vector<ApiEventRecorder::Event> ApiPictureEndToEnd::events;
std::vector<Presented> ApiPictureEndToEnd::presented;

TEST_F(ApiPictureEndToEnd, TargetsLoadOnceAndEveryFrameIsDeliveredPresentedAndHeardOnTheRenderQueue) {
    const auto count = [](AppKind kind) {
        return std::count_if(events.begin(), events.end(), [kind](const auto& e) { return e.kind == kind; });
    };
    EXPECT_EQ(count(AppKind::Loaded), 1);
    EXPECT_EQ(count(AppKind::LoadFailed), 0);
    for (std::size_t k = 0; k < frames.size(); ++k) {
        EXPECT_TRUE(frames[k].delivered) << "frame " << k;
        EXPECT_TRUE(frames[k].presented) << "frame " << k;
        EXPECT_TRUE(frames[k].onRenderQueue) << "frame " << k;
        EXPECT_LE(frames[k].reports, 1) << "one target, one message a frame: frame " << k;
    }
    for (const auto& event : events) {
        if (event.kind == AppKind::Recognized || event.kind == AppKind::Tracked || event.kind == AppKind::Lost) {
            EXPECT_EQ(event.name, "box");
            EXPECT_TRUE(event.onRenderQueue) << kindName(event.kind) << " at tick " << event.tick;
        }
    }
}

TEST_F(ApiPictureEndToEnd, RecognisedSoonAfterTheLoadAndAfterComingBack) {
    ASSERT_TRUE(frames.front().wholeInView) << "the picture is in view from the first frame, as the targets load";
    expectRecognisedSoonAfterComingWhollyIntoView(frames);
}

TEST_F(ApiPictureEndToEnd, TrackedWhileMostOfItIsInViewAndLostOnceSoonAfterItLeaves) {
    expectTrackedWhileMostlyInViewAndLostSoonAfterLeaving(frames);
    EXPECT_EQ(std::count_if(frames.begin(), frames.end(), [](const AppOutcome& f) { return f.lost; }), 1);
}

TEST_F(ApiPictureEndToEnd, OutlineThroughTheApisMatricesLiesOnThePicture) { expectOutlineOnThePicture(frames, 30); }

// The view shows the camera image one to one (its size, landscape right) in grey, the luma as
// sampled; over it, while the target is tracked, a green line on its outline, and no green else.
TEST_F(ApiPictureEndToEnd, PresentedImagesShowTheCameraImageInGreyAndTheOutlineInGreen) {
    ASSERT_FALSE(presented.empty());
    int framesWithOutline = 0;
    for (const Presented& shown : presented) {
        SCOPED_TRACE("frame " + std::to_string(shown.frame));
        ASSERT_EQ(shown.image.width, PictureApp::kWidth);
        ASSERT_EQ(shown.image.height, PictureApp::kHeight);
        int greyOff = 0;
        int greenFar = 0;
        int green = 0;
        for (int y = 0; y < shown.image.height; ++y) {
            for (int x = 0; x < shown.image.width; ++x) {
                const Rgba p = pixelOf(shown.image, x, y);
                if (isGreen(p)) {
                    ++green;
                    greenFar += distanceToOutline(shown.truth, x, y) > 2.0 ? 1 : 0;
                    continue;
                }
                if (shown.showsTarget && distanceToOutline(shown.reported, x, y) < 3.0) {
                    continue;  // the line's soft edge
                }
                const int luma = shown.sample.at(x, y);
                greyOff += std::abs(p.r - luma) > 2 || std::abs(p.g - luma) > 2 || std::abs(p.b - luma) > 2 ? 1 : 0;
            }
        }
        EXPECT_EQ(greyOff, 0) << "pixels away from the outline that are not the sample's grey";
        if (!shown.showsTarget) {
            EXPECT_EQ(green, 0) << "green without a tracked target";
            continue;
        }
        ++framesWithOutline;
        EXPECT_EQ(greenFar, 0) << "of " << green << " green pixels, more than 2 px off the true outline";
        // The line runs the whole outline: points along its part in view have green within 2 px.
        int alongInView = 0;
        int alongMissed = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const Point2 a = shown.truth[k];
            const Point2 b = shown.truth[(k + 1) % 4];
            for (int s = 0; s < 50; ++s) {
                const double t = (s + 0.5) / 50.0;
                const int x = static_cast<int>(std::lround(a.x + t * (b.x - a.x)));
                const int y = static_cast<int>(std::lround(a.y + t * (b.y - a.y)));
                if (x < 2 || y < 2 || x >= shown.image.width - 2 || y >= shown.image.height - 2) {
                    continue;
                }
                ++alongInView;
                bool found = false;
                for (int dy = -2; dy <= 2 && !found; ++dy) {
                    for (int dx = -2; dx <= 2 && !found; ++dx) {
                        found = isGreen(pixelOf(shown.image, x + dx, y + dy));
                    }
                }
                alongMissed += found ? 0 : 1;
            }
        }
        EXPECT_GT(alongInView, 0);
        EXPECT_LE(alongMissed, alongInView / 50) << "points of the outline without green near them";
    }
    EXPECT_GE(framesWithOutline, 5);
}

// The picture held in view with a slight tremble, its centre at image column `u`.
std::vector<Shot> heldShots(const PinholeCamera& camera, double u, int count) {
    std::vector<Shot> shots;
    for (int k = 0; k < count; ++k) {
        Shot shot;
        shot.pose = pictureShot(camera, u + 4.0 * std::sin(k / 3.0), 240.0, 2.2, 0.3, 0.4, 0.1);
        shot.look.noise = 2.0f;
        shots.push_back(shot);
    }
    return shots;
}

// Where the picture is held at first: its centre's image column.
constexpr double kHeldAt = 240.0;

// An app whose tracker has tracked the picture for three frames, held left of the middle.
class ApiPictureApp : public ::testing::Test {
protected:
    void SetUp() override {
        if (!boxPicturesInstalled()) {
            GTEST_SKIP() << "needs opencv-doc's box.png and box_in_scene.png in " << kOpenCvDocPictures;
        }
        app = std::make_unique<PictureApp>(boxApp());
        const std::vector<Shot> shots = heldShots(app->camera(), kHeldAt, 20);
        ASSERT_TRUE(app->start(shots.front(), failure)) << failure;
        int tracked = 0;
        for (; tick < static_cast<int>(shots.size()) && tracked < 3; ++tick) {
            tracked += app->step(tick, shots[static_cast<std::size_t>(tick)]).tracked ? 1 : 0;
        }
        ASSERT_EQ(tracked, 3) << "not tracked 3 times in 20 frames";
    }
    void TearDown() override { app.reset(); }

    // Frames of a stopped or released SDK, which presents none: each waits briefly for one.
    void idleFrames(const Shot& shot, int count) {
        for (const int end = tick + count; tick < end; ++tick) {
            const AppOutcome f = app->step(tick, shot, std::chrono::milliseconds(300));
            EXPECT_FALSE(f.delivered) << "no camera runs, frame " << tick;
            EXPECT_FALSE(f.presented) << "no render loop runs, frame " << tick;
        }
    }

    SdkFolders folders;
    std::unique_ptr<PictureApp> app;
    std::string failure;
    int tick = 0;
};

struct StopCase {
    const char* name;
    // Where the picture is when the SDK starts again: where it was, or moved so far that
    // tracking from its last pose cannot find it.
    double heldAt;
    // The first message about the target after the start.
    AppKind first;
};

class ApiPictureStop : public ApiPictureApp, public ::testing::WithParamInterface<StopCase> {};

TEST_P(ApiPictureStop, SilentWhileStoppedThenTheTargetIsReportedAgainSoonAfterTheStart) {
    const StopCase c = GetParam();
    ASSERT_TRUE(app->stop()) << "the camera did not stop";
    EXPECT_FALSE(app->sdk()->isRunning());
    const std::size_t atStop = app->recorder().eventCount();
    const unsigned long presents = app->presentCount();
    const std::vector<Shot> after = heldShots(app->camera(), c.heldAt, 20);
    idleFrames(after.front(), 3);
    EXPECT_EQ(app->presentCount(), presents);
    EXPECT_EQ(app->recorder().eventCount(), atStop) << "messages while stopped";

    ASSERT_TRUE(app->restart(failure)) << failure;
    EXPECT_TRUE(app->sdk()->isRunning());
    const int started = tick;
    int reported = -1;
    for (std::size_t k = 0; k < after.size() && reported < 0; ++k, ++tick) {
        const AppOutcome f = app->step(tick, after[k]);
        EXPECT_TRUE(f.delivered && f.presented) << "frame " << tick;
        reported = f.recognized || f.tracked ? tick : -1;
    }
    ASSERT_GE(reported, 0) << "the target was not reported in 20 frames after the start";
    EXPECT_LE(reported - started, 10);
    std::vector<AppKind> since;
    const std::vector<ApiEventRecorder::Event> events = app->recorder().events();
    for (std::size_t i = atStop; i < events.size(); ++i) {
        since.push_back(events[i].kind);
    }
    ASSERT_FALSE(since.empty());
    EXPECT_EQ(since.front(), c.first);
    if (c.first == AppKind::Lost) {
        EXPECT_EQ(std::count(since.begin(), since.end(), AppKind::Lost), 1);
        EXPECT_EQ(since.back(), AppKind::Recognized);
    }
}

INSTANTIATE_TEST_SUITE_P(
    EndToEnd, ApiPictureStop,
    ::testing::Values(StopCase{"PictureWhereItWas", kHeldAt, AppKind::Tracked},
                      StopCase{"PictureMovedMeanwhile", kHeldAt + 180.0, AppKind::Lost}),
    [](const auto& info) { return std::string(info.param.name); });

// The SDK object goes while the app holds its tracker: the SDK sends nothing more, and the
// tracker, let go later, only reports its target lost during that call, as it does while the SDK
// lives (AddressSanitizer: nothing leaks or is used after it was freed; ThreadSanitizer: no race).
TEST_F(ApiPictureApp, ReleasedWhileTheAppHoldsItsTrackerTheSdkSendsNothingMore) {
    app->releaseSdk();
    const std::size_t atRelease = app->recorder().eventCount();
    idleFrames(heldShots(app->camera(), kHeldAt, 1).front(), 3);
    EXPECT_EQ(app->recorder().eventCount(), atRelease) << "messages after the release";

    app->releaseTracker();
    const std::vector<ApiEventRecorder::Event> events = app->recorder().events();
    ASSERT_EQ(events.size(), atRelease + 1) << "one message as the tracker goes";
    EXPECT_EQ(events.back().kind, AppKind::Lost);
    EXPECT_EQ(events.back().name, "box");
    idleFrames(heldShots(app->camera(), kHeldAt, 1).front(), 1);
    EXPECT_EQ(app->recorder().eventCount(), atRelease + 1) << "messages after the tracker went";
}

}  // namespace
}  // namespace ovrix::test
