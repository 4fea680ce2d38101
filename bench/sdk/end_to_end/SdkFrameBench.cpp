// The SDK's whole per-frame path as an app drives it, with one image tracker: a 640 x 480 NV21
// camera frame pushed into the generic component's camera module, then the update and draw
// tick; while the tracker tracks its picture (held in view with a slight tremble), and while it
// only recognises (the picture out of view), with the recognition passes on the worker pool as
// in an app and inline in the tick, where a frame's time includes its pass. The same path with an
// instant tracker tracking the map it made of a floor with a box on it, a short walk's map and a
// long walk's of some 2,000 points. Frames are rendered and the camera frames built before the
// timing; the time and heap allocations per frame are of the SDK's part alone. The target is
// opencv-doc's box.png over its box_in_scene.png where installed, the host's own pictures
// otherwise.

#include "bench/support/AllocationCounter.h"
#include "bench/support/SmokeRun.h"
#include "sdk/runtime/platform/UniversalCameraModule.h"
#include "sdk/runtime/platform/UniversalComponent.h"
#include "sdk/tracking/InstantTracker.h"
#include "tests/scene/CameraPaths.h"
#include "tests/scene/InstantTrackingRun.h"
#include "tests/scene/PictureTrackingRun.h"
#include "tests/scene/SceneFrame.h"
#include "tests/scene/SyntheticPictures.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

namespace {

using ovrix::test::PictureTrackingRun;

const std::string kPictures = "/usr/share/doc/opencv-doc/examples/data/";

// A directory of the benchmark's own, removed with what the SDK wrote into it.
class ScratchDirectory {
public:
    ScratchDirectory() {
        char pattern[] = "/tmp/ovrix-bench-sdk-XXXXXX";
        if (mkdtemp(pattern) != nullptr) {
            _path = pattern;
        }
    }
    ~ScratchDirectory() {
        std::error_code ignored;
        if (!_path.empty()) {
            std::filesystem::remove_all(_path, ignored);
        }
    }
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;
    const std::string& path() const { return _path; }

private:
    std::string _path;
};

PictureTrackingRun::Setup pictureSetup(const std::string& directory, bool synchronous) {
    PictureTrackingRun::Setup setup;
    setup.synchronousEngine = synchronous;
    setup.workDirectory = directory + "/sdk";
    setup.nv21 = true;
    ovrix::test::RunPictures pictures = ovrix::test::boxOrSyntheticPictures(directory);
    setup.targetFile = std::move(pictures.targetFile);
    setup.target = std::move(pictures.target);
    setup.backdrop = std::move(pictures.backdrop);
    return setup;
}

// range(0): 1 with the picture in view (tracking), 0 without (recognising only). range(1): 1
// runs the engine's background work, the recognition passes among it, inline in the tick (the
// test's synchronous engine), so that a frame's time includes its recognition pass; 0 as an app
// runs it, the passes on the worker pool.
// The timed part of both cases: the app's loop (push a camera frame, update, draw) over the
// rendered pictures in turn, frame ids going on from `tick`. The pictures go through
// kWarmPasses times before the count, so scratch sized by the new frames, what the trackers keep
// of each view (the patches of the target points it shows) and what recognition keeps of the
// candidates it met (trackers restarted for each, their estimates' point lists at their largest)
// is warm. Reports the share of frames reported tracked, and beside the allocations of the whole
// process per frame ("allocs/iter", the worker pool's among them) those of the frame's own
// thread ("frame thread allocs/iter").
constexpr std::size_t kWarmPasses = 4;

template <typename Run, typename Kind>
void timeAppLoop(benchmark::State& state, Run& run,
                 const std::vector<std::unique_ptr<ovrix::test::SceneFrame>>& pictures, int tick, float fieldOfView,
                 Kind tracked) {
    const benchmark::IterationCount iterations = state.max_iterations;
    // The smoke run keeps to one frame: under the sanitizers a frame costs much.
    const std::size_t warm = ovrix::bench::isSmokeRun() ? 1 : kWarmPasses * pictures.size();
    std::vector<ovrix::sdk::CameraFrame> frames;
    frames.reserve(static_cast<std::size_t>(iterations) + warm);
    for (benchmark::IterationCount i = 0; i < iterations + static_cast<benchmark::IterationCount>(warm); ++i) {
        const long id = static_cast<long>(tick + i) + 1;
        frames.push_back(pictures[static_cast<std::size_t>((tick + i) % static_cast<long>(pictures.size()))]->cameraFrame(
            id, static_cast<long long>(id) * 33333333LL, fieldOfView));
    }
    ovrix::sdk::UniversalComponent& component = run.component();
    ovrix::sdk::UniversalCameraModule& cameraModule = *component.getCameraModule();
    std::size_t next = 0;
    for (; next < warm; ++next) {
        cameraModule.notifyNewCameraFrame(std::move(frames[next]));
        component.update();
        component.draw();
    }
    // The app's own share: its observer keeps every report (a begin and a target report a frame).
    run.recorder().reserve(2 * static_cast<std::size_t>(iterations));
    const std::size_t reportsBefore = run.recorder().events().size();
    std::int64_t frameThreadAllocations = 0;
    {
        const ovrix::bench::AllocationsPerIteration allocations(state);
        const std::int64_t frameThreadBefore = ovrix::bench::threadAllocationCount;
        for (auto _ : state) {
            cameraModule.notifyNewCameraFrame(std::move(frames[next++]));
            component.update();
            component.draw();
        }
        frameThreadAllocations = ovrix::bench::threadAllocationCount - frameThreadBefore;
    }
    // Set outside the counted part: the counter's own entry is an allocation of the bench.
    state.counters["frame thread allocs/iter"] =
        static_cast<double>(frameThreadAllocations) / static_cast<double>(iterations);
    const auto events = run.recorder().events();
    int trackedReports = 0;
    for (std::size_t i = reportsBefore; i < events.size(); ++i) {
        trackedReports += events[i].kind == tracked ? 1 : 0;
    }
    state.counters["tracked share"] = static_cast<double>(trackedReports) / static_cast<double>(iterations);
}

void BM_SdkFrameWithImageTracker(benchmark::State& state) {
    const bool inView = state.range(0) != 0;
    const bool synchronous = state.range(1) != 0;
    const ScratchDirectory directory;
    PictureTrackingRun run(pictureSetup(directory.path(), synchronous));
    // The picture at 1.8 units, tilted 20 degrees, trembling by 3 pixels: 30 distinct frames.
    const ovrix::test::PinholeCamera& camera = run.camera();
    std::vector<ovrix::test::Shot> shots;
    for (int k = 0; k < 30; ++k) {
        const double phase = 6.283185307179586 * k / 30.0;
        ovrix::test::Shot shot;
        shot.pose = ovrix::test::pictureShot(camera, (inView ? 320.0 : 1400.0) + 3.0 * std::cos(phase),
                                             240.0 + 3.0 * std::sin(phase), 1.8, 0.35, 0.3, 0.0);
        shot.look.noise = 2.0f;
        shots.push_back(shot);
    }
    std::string error;
    if (directory.path().empty() || !run.start(shots.front(), error)) {
        state.SkipWithError(("the SDK or its tracker did not start: " + error).c_str());
        return;
    }
    // Until the tracker tracks (or, out of view, a few frames), rendered as they go.
    int tick = 0;
    int tracked = 0;
    for (; tick < 120 && (inView ? tracked < 10 : tick < 10); ++tick) {
        tracked += run.step(tick, shots[static_cast<std::size_t>(tick % 30)]).tracked ? 1 : 0;
    }
    if (inView && tracked < 10) {
        state.SkipWithError("the picture was not tracked");
        return;
    }
    // The timed frames: rendered into buffers of their own, camera frames built beforehand.
    const float fieldOfView = static_cast<float>(camera.horizontalFieldOfView());
    std::vector<std::unique_ptr<ovrix::test::SceneFrame>> pictures;
    {
        PictureTrackingRun::Setup setup = pictureSetup(directory.path(), synchronous);
        ovrix::test::SceneRenderer picture(camera, setup.backdrop, {ovrix::test::pictureSurface(setup.target)});
        for (std::size_t k = 0; k < shots.size(); ++k) {
            pictures.push_back(std::make_unique<ovrix::test::SceneFrame>(camera.width, camera.height, true));
            picture.render(shots[k].pose, shots[k].look, static_cast<std::uint32_t>(k) + 1u, pictures.back()->luma(),
                           camera.width);
        }
    }
    timeAppLoop(state, run, pictures, tick, fieldOfView, ovrix::test::ImageEventRecorder::Kind::Tracked);
    run.stop();
}
BENCHMARK(BM_SdkFrameWithImageTracker)
    ->ArgNames({"inView", "inline"})
    ->Args({1, 0})
    ->Args({0, 0})
    ->Args({1, 1})
    ->Args({0, 1})
    ->Iterations(ovrix::bench::fixedIterations(300))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

constexpr int kPathFrames = 100;
constexpr int kSweepFrames = 460;

// The walk on from the floor path's end: sideways by `across`, then forward by `ahead`, each leg
// eased in and out, the view direction kept.
std::vector<ovrix::test::Shot> floorSweep(const ovrix::test::Shot& from, int frames, double across, double ahead) {
    const ovrix::test::Vec3 start = from.pose.centre();
    const ovrix::test::Vec3 view = from.pose.rotation.transposed() * ovrix::test::Vec3{0.0, 0.0, 1.0};
    std::vector<ovrix::test::Shot> shots;
    for (int k = 1; k <= frames; ++k) {
        const double s = static_cast<double>(k) / frames;
        const auto eased = [](double t) { return t * t * (3.0 - 2.0 * t); };
        const double side = eased(std::min(1.0, 2.0 * s));
        const double forward = eased(std::max(0.0, 2.0 * s - 1.0));
        const ovrix::test::Vec3 eye = start + ovrix::test::Vec3{across * side, ahead * forward, 0.0};
        ovrix::test::Shot shot = from;
        shot.pose = ovrix::test::Pose::lookingAt(eye, eye + view, {0.0, 0.0, 1.0});
        shots.push_back(shot);
    }
    return shots;
}

// The instant tracker's map made along the end-to-end floor path (mapping on the worker pool, as
// in an app): range(0) 0 stops at the path's end, a map of some 500 points; 1 walks on over the
// floor for `kSweepFrames` more frames, 2 units sideways, then 1.6 forward, and grows the map to
// some 2,000 points. The walk is made once, before the timing; the timed frames tremble about
// where it ended. The map's size is reported.
void BM_SdkFrameWithInstantTracker(benchmark::State& state) {
    const bool largeMap = state.range(0) != 0;
    const ScratchDirectory directory;
    ovrix::test::InstantTrackingRun::Setup setup;
    setup.workDirectory = directory.path() + "/sdk";
    setup.synchronousEngine = false;
    if (std::filesystem::exists(kPictures + "graf1.png") && std::filesystem::exists(kPictures + "box.png")) {
        setup.floor = ovrix::test::loadGreyImage(kPictures + "graf1.png");
        setup.box = ovrix::test::loadGreyImage(kPictures + "box.png");
    }
    if (setup.floor.empty() || setup.box.empty()) {
        setup.floor = ovrix::test::syntheticBackdrop();
        setup.box = ovrix::test::syntheticTarget();
    }
    ovrix::test::InstantTrackingRun run(setup);
    std::string error;
    if (directory.path().empty() || !run.start(error)) {
        state.SkipWithError(("the SDK or its tracker did not start: " + error).c_str());
        return;
    }
    std::vector<ovrix::test::Shot> path = ovrix::test::floorSequence(kPathFrames);
    if (largeMap) {
        const std::vector<ovrix::test::Shot> sweep = floorSweep(path.back(), kSweepFrames, 2.0, 1.6);
        path.insert(path.end(), sweep.begin(), sweep.end());
    }
    int tick = 0;
    for (; tick < static_cast<int>(path.size()); ++tick) {
        if (tick == 5) {
            run.requestTracking();
        }
        run.step(tick, path[static_cast<std::size_t>(tick)]);
    }
    // 30 distinct frames about the path's end: the camera trembling by 5 mm.
    std::vector<ovrix::test::Shot> shots;
    for (int k = 0; k < 30; ++k) {
        const double phase = 6.283185307179586 * k / 30.0;
        ovrix::test::Shot shot = path.back();
        shot.pose.translation = shot.pose.translation + ovrix::test::Vec3{0.005 * std::cos(phase), 0.005 * std::sin(phase), 0.0};
        shots.push_back(shot);
    }
    auto points = std::make_shared<std::atomic<long>>(-1);
    run.tracker().requestCurrentPointCloud([points](const std::vector<ovrix::sdk::Point3D<float>>& cloud) {
        points->store(static_cast<long>(cloud.size()));
    });
    int tracked = 0;
    const std::size_t warmBefore = run.recorder().events().size();
    for (int k = 0; k < 30; ++k, ++tick) {
        run.step(tick, shots[static_cast<std::size_t>(k)]);
    }
    const auto warm = run.recorder().events();
    for (std::size_t i = warmBefore; i < warm.size(); ++i) {
        tracked += warm[i].kind == ovrix::test::InstantEventRecorder::Kind::Tracked ? 1 : 0;
    }
    if (tracked < 20) {
        state.SkipWithError("the instant tracker was not tracking");
        return;
    }
    const ovrix::test::PinholeCamera& camera = run.camera();
    const float fieldOfView = static_cast<float>(camera.horizontalFieldOfView());
    std::vector<std::unique_ptr<ovrix::test::SceneFrame>> pictures;
    {
        ovrix::test::SceneRenderer scene(camera, ovrix::test::GreyImage(), ovrix::test::floorWithBox(setup.floor, setup.box));
        for (std::size_t k = 0; k < shots.size(); ++k) {
            pictures.push_back(std::make_unique<ovrix::test::SceneFrame>(camera.width, camera.height, true));
            scene.render(shots[k].pose, shots[k].look, static_cast<std::uint32_t>(tick) + static_cast<std::uint32_t>(k),
                         pictures.back()->luma(), camera.width);
        }
    }
    timeAppLoop(state, run, pictures, tick, fieldOfView, ovrix::test::InstantEventRecorder::Kind::Tracked);
    state.counters["map points"] = static_cast<double>(points->load());
}
BENCHMARK(BM_SdkFrameWithInstantTracker)
    ->ArgName("largeMap")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(ovrix::bench::fixedIterations(300))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
