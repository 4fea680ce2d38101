// The edge-model renderer on the OpenGL ES device (Mesa's software rasteriser on CI), each
// reporting heap allocations per frame: "allocs/iter" all of them, split into "own allocs/iter"
// (ours: the renderer, the device, the C++ runtime) and "driver allocs/iter" (those the EGL and
// GL libraries and the driver ask for themselves: making the context current, the driver's draws
// and read-back), where the build tells callers apart (not under the sanitizers):
// - render and read-back of 400 edge points on a 0.2 m cube at 640 x 480;
// - the same on a textured 20,000-triangle mesh (a rippled sheet of 100 x 100 squares under an
//   8 x 8 checkerboard, its points on the checkerboard's lines, seen from above);
// - set-up of the renderer for the textured mesh (programs, targets, uploads).
// Each frame benchmark first checks that the camera sees some of its edge points, so it times
// real work. Without a device the benchmarks say so and skip.
#include "bench/support/AllocationCounter.h"
#include "engine/object_tracking/EdgeModelRenderer.h"
#include "tests/engine/object_tracking/support/RenderScene.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

using keldra::EdgeModel;
using keldra::EdgeModelRenderer;

constexpr int kPoints = 400;

std::unique_ptr<EdgeModel> cubeModel() {
    auto model = std::make_unique<EdgeModel>();
    keldra::test::CornerMesh builder;
    builder.addGroup(keldra::test::boxCorners(TooN::makeVector(0.1f, 0.1f, 0.1f)), 0);
    model->mesh = builder.finish();
    keldra::test::setFlatTexture(*model->mesh, 0.5f);
    const auto edges = keldra::test::cubeEdges(0.1f);
    for (int i = 0; i < kPoints; ++i) {
        const auto& edge = edges[static_cast<std::size_t>(i) % edges.size()];
        const float along = -0.09f + 0.18f * static_cast<float>(i / 12) / (kPoints / 12);
        model->lineModel.push_back(keldra::test::renderPoint(edge.first + along * edge.second, edge.second));
    }
    return model;
}

std::unique_ptr<EdgeModel> sheetModel() {
    auto model = std::make_unique<EdgeModel>();
    constexpr int kSide = 100;  // 100 x 100 squares, two triangles each
    constexpr float kHalf = 0.15f;
    const auto height = [](float x, float y) { return 0.01f * std::sin(30.0f * x) * std::cos(20.0f * y); };
    // The texture spans the whole sheet: u along x, v along y.
    const auto corner = [&](float x, float y) {
        return std::array<float, 5>{x, y, height(x, y), (x + kHalf) / (2 * kHalf), (y + kHalf) / (2 * kHalf)};
    };
    std::vector<std::array<float, 5>> corners;
    for (int i = 0; i < kSide; ++i) {
        for (int j = 0; j < kSide; ++j) {
            const float x0 = -kHalf + 2 * kHalf * static_cast<float>(i) / kSide;
            const float x1 = -kHalf + 2 * kHalf * static_cast<float>(i + 1) / kSide;
            const float y0 = -kHalf + 2 * kHalf * static_cast<float>(j) / kSide;
            const float y1 = -kHalf + 2 * kHalf * static_cast<float>(j + 1) / kSide;
            for (const auto& c : {corner(x0, y0), corner(x1, y0), corner(x1, y1), corner(x0, y0), corner(x1, y1),
                                  corner(x0, y1)}) {
                corners.push_back(c);
            }
        }
    }
    keldra::test::CornerMesh builder;
    builder.addGroup(corners, 0);
    model->mesh = builder.finish();
    // A 64 x 64 checkerboard of 8 x 8 squares.
    constexpr int kTexels = 64;
    constexpr int kSquare = 8;
    std::vector<unsigned char> pixels(kTexels * kTexels * 4, 255);
    for (int y = 0; y < kTexels; ++y) {
        for (int x = 0; x < kTexels; ++x) {
            const unsigned char level = ((x / kSquare + y / kSquare) % 2) != 0 ? 230 : 30;
            for (int k = 0; k < 3; ++k) {
                pixels[static_cast<std::size_t>((y * kTexels + x) * 4 + k)] = level;
            }
        }
    }
    model->mesh->getTexture(0).diffuseTexImage =
        keldra::Layer<unsigned char>(kTexels, kTexels, pixels.data(), keldra::FrameColorSpace::RGBA);
    // The points lie on the checkerboard's inner lines, each running along its line: 7 lines of
    // constant x, 7 of constant y.
    constexpr int kLines = kTexels / kSquare - 1;
    constexpr float kSpacing = 2 * kHalf * kSquare / kTexels;
    for (int i = 0; i < kPoints; ++i) {
        const int line = i % (2 * kLines);
        const float across = -kHalf + kSpacing * static_cast<float>(line % kLines + 1);
        const float along = -0.14f + 0.28f * static_cast<float>(i / (2 * kLines)) / (kPoints / (2 * kLines));
        const bool constantX = line < kLines;
        const float x = constantX ? across : along;
        const float y = constantX ? along : across;
        model->lineModel.push_back(keldra::test::renderPoint(
            TooN::makeVector(x, y, height(x, y)),
            constantX ? TooN::makeVector(0.0f, 1.0f, 0.0f) : TooN::makeVector(1.0f, 0.0f, 0.0f)));
    }
    return model;
}

// The cube from a corner's side, 0.6 m away.
TooN::SE3<float> cubeView() {
    const TooN::Vector<3, float> toward = TooN::makeVector(1.0f, 0.7f, 0.45f);
    return keldra::test::lookAtOrigin(0.6f * toward / TooN::norm(toward));
}

// The sheet from above, slightly off its axis, 0.5 m away.
TooN::SE3<float> sheetView() {
    const TooN::Vector<3, float> toward = TooN::makeVector(0.25f, -0.35f, 1.0f);
    return keldra::test::lookAtOrigin(0.5f * toward / TooN::norm(toward), TooN::makeVector(0.0f, 1.0f, 0.0f));
}

std::size_t countVisible(const std::vector<bool>& flags) {
    return static_cast<std::size_t>(std::count(flags.begin(), flags.end(), true));
}

// The libraries whose own allocations are the driver's: EGL and its vendor library, the GL
// dispatch, the DRI driver and what it generates code with.
void attributeDriverAllocations() {
    static const int libraries = ovrix::bench::attributeAllocationsTo(
        {"libEGL", "libGLESv2", "libGLdispatch", "libglapi", "_dri.so", "libgallium", "libLLVM"});
    (void)libraries;
}

void renderAndRead(benchmark::State& state, const EdgeModel& model, const TooN::SE3<float>& pose) {
    EdgeModelRenderer renderer;
    const EdgeModelRenderer::Status status =
        renderer.setupRendering(keldra::test::renderCamera(), {0.03f, 0.05f}, &model);
    if (!status.ok) {
        state.SkipWithError(status.message.c_str());
        return;
    }
    std::vector<bool> flags;
    renderer.render(pose);
    renderer.readVisibleFlags(flags);  // warm: the flags' storage, the driver's first-use state
    const std::size_t visible = countVisible(flags);
    if (visible == 0) {
        // A view that shows no edge times a render whose checks all fail early: a broken bench.
        std::fprintf(stderr, "edge render benchmark: the camera sees none of the %zu edge points\n", flags.size());
        std::abort();
    }
    attributeDriverAllocations();
    {
        const ovrix::bench::AllocationsPerIteration allocations(state, "driver");
        for (auto _ : state) {
            renderer.render(pose);
            renderer.readVisibleFlags(flags);
            benchmark::DoNotOptimize(flags);
        }
    }
    state.counters["visible"] = static_cast<double>(countVisible(flags));
}

void BM_EdgeRenderCube(benchmark::State& state) {
    renderAndRead(state, *cubeModel(), cubeView());
}
BENCHMARK(BM_EdgeRenderCube)->Unit(benchmark::kMillisecond);

void BM_EdgeRenderTexturedMesh(benchmark::State& state) {
    renderAndRead(state, *sheetModel(), sheetView());
}
BENCHMARK(BM_EdgeRenderTexturedMesh)->Unit(benchmark::kMillisecond);

void BM_EdgeRenderSetUp(benchmark::State& state) {
    const std::unique_ptr<EdgeModel> model = sheetModel();
    EdgeModelRenderer renderer;
    for (auto _ : state) {
        const EdgeModelRenderer::Status status =
            renderer.setupRendering(keldra::test::renderCamera(), {0.03f, 0.05f}, model.get());
        if (!status.ok) {
            state.SkipWithError(status.message.c_str());
            break;
        }
    }
}
BENCHMARK(BM_EdgeRenderSetUp)->Unit(benchmark::kMillisecond);

}  // namespace
