// The OpenGL ES camera path's per-frame work on Mesa's software rasteriser: a 1280 x 720 two-plane
// frame made, filled, bound and released (as the managed-frame converter does for every drawn
// frame); a kept frame refilled (two-plane, and three-plane with interleaved chroma read through
// its padded copy); the state saver's store and load around a draw. Time and heap allocations
// per frame, ours apart from the driver's. A warm refill and the saver allocate nothing of ours.
#include "bench/platform/ios/CameraFrameBenchSupport.h"
#include "bench/support/AllocationCounter.h"
#include "bench/support/SmokeRun.h"
#include "platform/compat/eagl/EAGL.h"
#include "platform/compat/egl/GlesApi.h"
#include "platform/ios/camera/textures/frames/OpenGLESYuv888RenderableCameraFrame.h"
#include "platform/ios/camera/textures/frames/OpenGLESYuvNv21RenderableCameraFrame.h"
#include "platform/ios/camera/textures/frames/OpenGLStateRestorationHelper.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

using ovrix::bench::camera_frames::attributeGlesDriverAllocations;
using ovrix::bench::camera_frames::timeWarm;
using ovrix::sdk::CameraFramePlane;
using ovrix::universal_sdk::OpenGLESYuv888CameraFrameFormat;
using ovrix::universal_sdk::OpenGLESYuv888RenderableCameraFrame;
using ovrix::universal_sdk::OpenGLESYuvNv21CameraFrameFormat;
using ovrix::universal_sdk::OpenGLESYuvNv21RenderableCameraFrame;
using ovrix::universal_sdk::OpenGLStateRestorationHelper;

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr OpenGLESYuvNv21CameraFrameFormat kNv21{GL_R8, GL_RED, GL_RG8, GL_RG};
constexpr OpenGLESYuv888CameraFrameFormat kYuv888{GL_R8, GL_RED, GL_R8, GL_RED, GL_R8, GL_RED};

// An OpenGL ES 3 context current on the benchmark's thread for its run; none where the machine
// has no OpenGL ES (the benchmark then says so).
class CurrentContext {
public:
    CurrentContext() : _context(EAGLContext::initWithAPI(kEAGLRenderingAPIOpenGLES3)) {
        if (_context) {
            EAGLContext::setCurrentContext(_context);
            attributeGlesDriverAllocations();
        }
    }
    ~CurrentContext() { EAGLContext::setCurrentContext(nullptr); }
    CurrentContext(const CurrentContext&) = delete;
    CurrentContext& operator=(const CurrentContext&) = delete;

    bool made(benchmark::State& state) const {
        if (!_context) {
            state.SkipWithError(("no OpenGL ES context: " + ovrix::compat::eaglUnavailableReason()).c_str());
        }
        return _context != nullptr;
    }

private:
    std::shared_ptr<EAGLContext> _context;
};

void mustBeReady(OpenGLESYuvNv21RenderableCameraFrame& frame) {
    if (!frame.readyForUse()) {
        std::fprintf(stderr, "OpenGL ES frames benchmark: the frame was not filled\n");
        std::abort();
    }
}

struct Nv21Image {
    std::vector<unsigned char> luma = std::vector<unsigned char>(kWidth * kHeight, 128);
    std::vector<unsigned char> chroma = std::vector<unsigned char>(kWidth * kHeight / 2, 100);
    std::vector<CameraFramePlane> planes = {
        CameraFramePlane(luma.data(), static_cast<unsigned>(luma.size()), -1, -1),
        CameraFramePlane(chroma.data(), static_cast<unsigned>(chroma.size()), -1, -1)};
};

void BM_Nv21FrameMadeFilledBoundReleased(benchmark::State& state) {
    const CurrentContext context;
    if (!context.made(state)) {
        return;
    }
    const Nv21Image image;
    timeWarm(state, "driver", [&image] {
        OpenGLESYuvNv21RenderableCameraFrame frame({kWidth, kHeight}, kNv21);
        frame.updateFrameData(image.planes);
        mustBeReady(frame);
        frame.bind(0);
    });
    ovrix::compat::gles().glFinish();
}
BENCHMARK(BM_Nv21FrameMadeFilledBoundReleased)->Unit(benchmark::kMicrosecond);

void BM_Nv21FrameRefilled(benchmark::State& state) {
    const CurrentContext context;
    if (!context.made(state)) {
        return;
    }
    const Nv21Image image;
    OpenGLESYuvNv21RenderableCameraFrame frame({kWidth, kHeight}, kNv21);
    timeWarm(state, "driver", [&image, &frame] {
        frame.updateFrameData(image.planes);
        mustBeReady(frame);
        frame.bind(0);
    });
}
BENCHMARK(BM_Nv21FrameRefilled)->Unit(benchmark::kMicrosecond);

// Chroma planes interleaved in one buffer (pixel stride 2): the V plane ends a byte before a full
// row stride, so each refill reads it through the frame's kept padded copy.
void BM_Yuv888FrameRefilledThroughPaddedCopy(benchmark::State& state) {
    const CurrentContext context;
    if (!context.made(state)) {
        return;
    }
    const std::vector<unsigned char> luma(kWidth * kHeight, 128);
    const std::vector<unsigned char> interleaved(kWidth * kHeight / 2, 100);
    const auto chromaBytes = static_cast<unsigned>(interleaved.size() - 1);
    const std::vector<CameraFramePlane> planes = {
        CameraFramePlane(luma.data(), static_cast<unsigned>(luma.size()), 1, kWidth),
        CameraFramePlane(interleaved.data(), chromaBytes, 2, kWidth),
        CameraFramePlane(interleaved.data() + 1, chromaBytes, 2, kWidth)};
    OpenGLESYuv888RenderableCameraFrame frame({kWidth, kHeight}, kYuv888);
    timeWarm(state, "driver", [&planes, &frame] { frame.updateFrameData(planes); });
}
BENCHMARK(BM_Yuv888FrameRefilledThroughPaddedCopy)->Unit(benchmark::kMicrosecond);

void BM_StateStoreAndLoad(benchmark::State& state) {
    const CurrentContext context;
    if (!context.made(state)) {
        return;
    }
    OpenGLStateRestorationHelper helper;
    timeWarm(state, "driver", [&helper] {
        helper.storeCameraFrameRenderingOpenGLStates();
        helper.loadCameraFrameRenderingOpenGLStates();
    });
}
BENCHMARK(BM_StateStoreAndLoad);

}  // namespace
