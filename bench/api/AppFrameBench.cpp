// An app's whole frame on the public API, 640 x 480, as the API host runs it: one camera sample
// (the rig fills its pixel buffer; the capture and camera lifecycle queues; the upload into the
// camera-frame storage; the core's camera frame), one display-link frame of the SDK's render loop
// (the core's update with an image tracker tracking its picture and telling the app's delegate,
// the app's update block, the camera image drawn, the app's draw block drawing the tracked
// outline), and the wait for that frame's present (the read-back into the view's layer). The
// picture is held in view with a slight tremble; the camera images are rendered before the
// timing. Reports the time and heap allocations per warm frame ("allocs/iter", goal none of
// ours), the OpenGL ES driver's apart ("driver allocs/iter", "own allocs/iter"), and the share
// of frames the delegate heard the target tracked. The target is opencv-doc's box.png over its
// box_in_scene.png where installed, the host's own pictures otherwise. OpenCV has no counterpart.

#include "bench/support/AllocationCounter.h"
#include "bench/support/SmokeRun.h"
#include "tests/scene/CameraPaths.h"
#include "tests/scene/PictureApp.h"
#include "tests/scene/SyntheticPictures.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

namespace {

using ovrix::test::PictureApp;

// The SDK's folders ($TMPDIR, $HOME) in a directory of the benchmark's own, removed with what the
// SDK wrote there; the variables are put back.
class AppSandbox {
public:
    AppSandbox() {
        char pattern[] = "/tmp/ovrix-bench-app-XXXXXX";
        if (mkdtemp(pattern) == nullptr) {
            return;
        }
        _path = pattern;
        keep("TMPDIR", _temporary);
        keep("HOME", _home);
        setenv("TMPDIR", _path.c_str(), 1);
        setenv("HOME", _path.c_str(), 1);
    }
    ~AppSandbox() {
        if (_path.empty()) {
            return;
        }
        putBack("TMPDIR", _temporary);
        putBack("HOME", _home);
        std::error_code ignored;
        std::filesystem::remove_all(_path, ignored);
    }
    AppSandbox(const AppSandbox&) = delete;
    AppSandbox& operator=(const AppSandbox&) = delete;

    const std::string& path() const { return _path; }

private:
    struct Kept {
        bool set = false;
        std::string value;
    };
    static void keep(const char* name, Kept& kept) {
        if (const char* value = std::getenv(name)) {
            kept = {true, value};
        }
    }
    static void putBack(const char* name, const Kept& kept) {
        if (kept.set) {
            setenv(name, kept.value.c_str(), 1);
        } else {
            unsetenv(name);
        }
    }

    std::string _path;
    Kept _temporary;
    Kept _home;
};

PictureApp::Setup appPictures(const std::string& directory) {
    ovrix::test::RunPictures pictures = ovrix::test::boxOrSyntheticPictures(directory);
    PictureApp::Setup setup;
    setup.targetFile = std::move(pictures.targetFile);
    setup.target = std::move(pictures.target);
    setup.backdrop = std::move(pictures.backdrop);
    return setup;
}

// The picture 2.2 units away in the middle of the view, trembling by a few pixels.
ovrix::test::Shot heldPicture(const ovrix::test::PinholeCamera& camera, int k) {
    ovrix::test::Shot shot;
    shot.pose = ovrix::test::pictureShot(camera, 320.0 + 3.0 * std::sin(k * 0.7), 240.0 + 2.0 * std::cos(k * 0.5),
                                         2.2, 0.3, 0.4, 0.1);
    shot.look.noise = 2.0f;
    return shot;
}

void BM_AppFrame640x480(benchmark::State& state) {
    const AppSandbox sandbox;
    if (sandbox.path().empty()) {
        state.SkipWithError("no temporary directory");
        return;
    }
    PictureApp app(appPictures(sandbox.path()));
    std::string error;
    if (!app.start(heldPicture(app.camera(), 0), error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    // Until the tracker tracks the picture.
    int k = 0;
    int tracked = 0;
    for (; k < 60 && tracked < 5; ++k) {
        tracked += app.step(k, heldPicture(app.camera(), k)).tracked ? 1 : 0;
    }
    if (tracked < 5) {
        state.SkipWithError("the picture was not tracked");
        return;
    }
    // The camera images of the timed frames, rendered (and run once) now; then every one of them
    // runs a few times, so that what the frames size by their content is warm.
    constexpr int kPictures = 8;
    std::vector<ovrix::test::GreyImage> frames;
    for (int i = 0; i < kPictures; ++i, ++k) {
        app.step(k, heldPicture(app.camera(), k));
        frames.push_back(app.lastSample());
    }
    const int warm = ovrix::bench::isSmokeRun() ? 1 : 4 * kPictures;
    for (int i = 0; i < warm; ++i) {
        if (!app.runFrame(frames[static_cast<std::size_t>(i % kPictures)])) {
            state.SkipWithError("a warm frame was not presented");
            return;
        }
    }
    static const int libraries = ovrix::bench::attributeAllocationsTo(
        {"libEGL", "libGLESv2", "libGLdispatch", "libglapi", "_dri.so", "libgallium", "libLLVM"});
    (void)libraries;
    app.recorder().reserve(4 * static_cast<std::size_t>(state.max_iterations) + 64);
    const std::size_t before = app.recorder().count(ovrix::test::ApiEventRecorder::Kind::Tracked);
    bool presented = true;
    {
        const ovrix::bench::AllocationsPerIteration allocations(state, "driver");
        std::size_t next = 0;
        for (auto _ : state) {
            presented = app.runFrame(frames[next]) && presented;
            next = next + 1 == frames.size() ? 0 : next + 1;
        }
    }
    if (!presented) {
        state.SkipWithError("a timed frame was not presented");
        return;
    }
    const std::size_t heard = app.recorder().count(ovrix::test::ApiEventRecorder::Kind::Tracked) - before;
    state.counters["tracked share"] =
        static_cast<double>(heard) / static_cast<double>(state.iterations() > 0 ? state.iterations() : 1);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AppFrame640x480)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
