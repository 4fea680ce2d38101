// Per-point costs of the camera model: tracking, mapping and bundle adjustment project and
// unproject every point of every frame through it. The argument is the distortion mode.
#include "engine/camera/CameraModel.h"
#include "tests/engine/support/PhoneCamera.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

using Camera = keldra::CameraModel_<float>;

// A grid of normalised points covering the image.
std::vector<Camera::Vector2> normalisedGrid() {
    std::vector<Camera::Vector2> points;
    for (int j = 0; j < 24; ++j) {
        for (int i = 0; i < 32; ++i) {
            points.push_back(TooN::makeVector(-0.6f + 1.2f * i / 31.0f, -0.45f + 0.9f * j / 23.0f));
        }
    }
    return points;
}

void BM_ProjectPoints(benchmark::State& state) {
    const Camera camera = keldra::test::phoneCameraOfMode(static_cast<int>(state.range(0)));
    const std::vector<Camera::Vector2> points = normalisedGrid();
    Camera::Vector2 pixel;
    for (auto _ : state) {
        for (const Camera::Vector2& point : points) {
            camera.projectPt(point, pixel);
            benchmark::DoNotOptimize(pixel);
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(points.size()));
}
BENCHMARK(BM_ProjectPoints)->DenseRange(0, 3);

void BM_UnprojectPoints(benchmark::State& state) {
    const Camera camera = keldra::test::phoneCameraOfMode(static_cast<int>(state.range(0)));
    std::vector<Camera::Vector2> pixels;
    for (const Camera::Vector2& point : normalisedGrid()) {
        Camera::Vector2 pixel;
        camera.projectPt(point, pixel);
        pixels.push_back(pixel);
    }
    Camera::Vector2 normalised;
    for (auto _ : state) {
        for (const Camera::Vector2& pixel : pixels) {
            benchmark::DoNotOptimize(camera.unprojectPt(pixel, normalised));
            benchmark::DoNotOptimize(normalised);
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(pixels.size()));
}
BENCHMARK(BM_UnprojectPoints)->DenseRange(0, 3);

void BM_CameraJacobians(benchmark::State& state) {
    const Camera camera = keldra::test::phoneCameraOfMode(static_cast<int>(state.range(0)));
    const std::vector<Camera::Vector2> points = normalisedGrid();
    for (auto _ : state) {
        for (const Camera::Vector2& point : points) {
            benchmark::DoNotOptimize(camera.getCameraJacobians(point[0], point[1]));
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(points.size()));
}
BENCHMARK(BM_CameraJacobians)->DenseRange(0, 3);

}  // namespace
