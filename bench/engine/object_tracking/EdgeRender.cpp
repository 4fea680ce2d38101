// The edge-model renderer on the OpenGL ES device (Mesa's software rasteriser on CI), each
// reporting heap allocations per frame ("allocs/iter", operator new only: the driver's own
// memory is not counted):
// - render and read-back of 400 edge points on a 0.2 m cube at 640 x 480;
// - the same on a textured 20,000-triangle mesh (a rippled sheet of 100 x 100 squares);
// - set-up of the renderer for the textured mesh (programs, targets, uploads).
// Without a device the benchmarks say so and skip.
#include "bench/support/AllocationCounter.h"
#include "engine/object_tracking/EdgeModelRenderer.h"
#include "tests/engine/object_tracking/support/RenderScene.h"

#include <benchmark/benchmark.h>

#include <cmath>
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
    const auto height = [](float x, float y) { return 0.01f * std::sin(30.0f * x) * std::cos(20.0f * y); };
    std::vector<std::array<float, 5>> corners;
    for (int i = 0; i < kSide; ++i) {
        for (int j = 0; j < kSide; ++j) {
            const float x0 = -0.15f + 0.3f * static_cast<float>(i) / kSide;
            const float x1 = -0.15f + 0.3f * static_cast<float>(i + 1) / kSide;
            const float y0 = -0.15f + 0.3f * static_cast<float>(j) / kSide;
            const float y1 = -0.15f + 0.3f * static_cast<float>(j + 1) / kSide;
            keldra::test::addQuad(corners, TooN::makeVector(x0, y0, height(x0, y0)), TooN::makeVector(x1, y0, height(x1, y0)),
                                  TooN::makeVector(x1, y1, height(x1, y1)), TooN::makeVector(x0, y1, height(x0, y1)));
        }
    }
    keldra::test::CornerMesh builder;
    builder.addGroup(corners, 0);
    model->mesh = builder.finish();
    // A 64 x 64 checkerboard texture.
    std::vector<unsigned char> pixels(64 * 64 * 4, 255);
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 64; ++x) {
            const unsigned char level = ((x / 8 + y / 8) % 2) != 0 ? 230 : 30;
            for (int k = 0; k < 3; ++k) {
                pixels[static_cast<std::size_t>((y * 64 + x) * 4 + k)] = level;
            }
        }
    }
    model->mesh->getTexture(0).diffuseTexImage =
        keldra::Layer<unsigned char>(64, 64, pixels.data(), keldra::FrameColorSpace::RGBA);
    for (int i = 0; i < kPoints; ++i) {
        const float x = -0.14f + 0.28f * static_cast<float>(i % 20) / 20.0f;
        const float y = -0.14f + 0.28f * static_cast<float>(i / 20) / 20.0f;
        model->lineModel.push_back(
            keldra::test::renderPoint(TooN::makeVector(x, y, height(x, y)), TooN::makeVector(1.0f, 0.0f, 0.0f)));
    }
    return model;
}

TooN::SE3<float> viewPose() {
    return keldra::test::lookAtOrigin(0.6f * TooN::makeVector(1.0f, 0.7f, 0.45f) /
                                      TooN::norm(TooN::makeVector(1.0f, 0.7f, 0.45f)));
}

void renderAndRead(benchmark::State& state, const EdgeModel& model) {
    EdgeModelRenderer renderer;
    const EdgeModelRenderer::Status status =
        renderer.setupRendering(keldra::test::renderCamera(), {0.03f, 0.05f}, &model);
    if (!status.ok) {
        state.SkipWithError(status.message.c_str());
        return;
    }
    const TooN::SE3<float> pose = viewPose();
    std::vector<bool> flags;
    renderer.render(pose);
    renderer.readVisibleFlags(flags);  // warm: the flags' storage
    std::size_t visible = 0;
    {
        const ovrix::bench::AllocationsPerIteration allocations(state);
        for (auto _ : state) {
            renderer.render(pose);
            renderer.readVisibleFlags(flags);
            benchmark::DoNotOptimize(flags);
        }
    }
    for (const bool flag : flags) {
        visible += flag ? 1 : 0;
    }
    state.counters["visible"] = static_cast<double>(visible);
}

void BM_EdgeRenderCube(benchmark::State& state) {
    renderAndRead(state, *cubeModel());
}
BENCHMARK(BM_EdgeRenderCube)->Unit(benchmark::kMillisecond);

void BM_EdgeRenderTexturedMesh(benchmark::State& state) {
    renderAndRead(state, *sheetModel());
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
