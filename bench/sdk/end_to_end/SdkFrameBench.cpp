// The SDK's whole per-frame path as an app drives it, with one image tracker: a 640 x 480 NV21
// camera frame pushed into the generic component's camera module, then the update and draw
// tick; while the tracker tracks its picture (held in view with a slight tremble), and while it
// only recognises (the picture out of view), with the recognition passes on the worker pool as
// in an app and inline in the tick, where a frame's time includes its pass. Frames are rendered and the camera
// frames built before the timing; the time and heap allocations per frame are of the SDK's part
// alone. The target is opencv-doc's box.png over its box_in_scene.png where installed, the
// host's own pictures otherwise.

#include "bench/support/AllocationCounter.h"
#include "bench/support/SmokeRun.h"
#include "sdk/runtime/platform/UniversalCameraModule.h"
#include "sdk/runtime/platform/UniversalComponent.h"
#include "tests/scene/CameraPaths.h"
#include "tests/scene/PictureTrackingRun.h"
#include "tests/scene/SceneFrame.h"
#include "tests/scene/SyntheticPictures.h"

#include <benchmark/benchmark.h>

#include <cmath>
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
    if (std::filesystem::exists(kPictures + "box.png") && std::filesystem::exists(kPictures + "box_in_scene.png")) {
        setup.targetFile = kPictures + "box.png";
        setup.target = ovrix::test::loadGreyImage(setup.targetFile);
        setup.backdrop = ovrix::test::loadGreyImage(kPictures + "box_in_scene.png").mirrored();
    }
    if (setup.target.empty() || setup.backdrop.empty()) {
        setup.target = ovrix::test::syntheticTarget();
        setup.backdrop = ovrix::test::syntheticBackdrop();
        setup.targetFile = directory + "/target.png";
        ovrix::test::AnnotatedImage(setup.target).writePng(setup.targetFile);
    }
    return setup;
}

// range(0): 1 with the picture in view (tracking), 0 without (recognising only). range(1): 1
// runs the engine's background work, the recognition passes among it, inline in the tick (the
// test's synchronous engine), so that a frame's time includes its recognition pass; 0 as an app
// runs it, the passes on the worker pool.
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
    const benchmark::IterationCount iterations = state.max_iterations;
    std::vector<ovrix::sdk::CameraFrame> frames;
    frames.reserve(static_cast<std::size_t>(iterations) + 1);
    for (benchmark::IterationCount i = 0; i <= iterations; ++i) {
        const long id = static_cast<long>(tick + i) + 1;
        frames.push_back(pictures[static_cast<std::size_t>((tick + i) % 30)]->cameraFrame(
            id, static_cast<long long>(id) * 33333333LL, fieldOfView));
    }
    ovrix::sdk::UniversalComponent& component = run.component();
    ovrix::sdk::UniversalCameraModule& cameraModule = *component.getCameraModule();
    // One frame through the path before the count, so scratch sized by the new frames is warm.
    cameraModule.notifyNewCameraFrame(std::move(frames.front()));
    component.update();
    component.draw();
    std::size_t next = 1;
    const std::size_t reportsBefore = run.recorder().events().size();
    {
        const ovrix::bench::AllocationsPerIteration allocations(state);
        for (auto _ : state) {
            cameraModule.notifyNewCameraFrame(std::move(frames[next++]));
            component.update();
            component.draw();
        }
    }
    const std::vector<ovrix::test::ImageEventRecorder::Event> events = run.recorder().events();
    int trackedReports = 0;
    for (std::size_t i = reportsBefore; i < events.size(); ++i) {
        trackedReports += events[i].kind == ovrix::test::ImageEventRecorder::Kind::Tracked ? 1 : 0;
    }
    state.counters["tracked share"] = static_cast<double>(trackedReports) / static_cast<double>(iterations);
    run.stop();
}
BENCHMARK(BM_SdkFrameWithImageTracker)
    ->ArgNames({"inView", "inline"})
    ->Args({1, 0})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Iterations(ovrix::bench::fixedIterations(300))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
