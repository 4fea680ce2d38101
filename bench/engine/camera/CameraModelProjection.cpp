// Per-point costs of the camera model: tracking, mapping and bundle adjustment project and
// unproject every point of every frame through it. The argument is the distortion mode.
#include "engine/camera/CameraModel.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

using Camera = keldra::CameraModel_<float>;

Camera cameraOfMode(int mode) {
    std::vector<float> params{520.0f, 515.0f, 331.5f, 236.25f};
    switch (mode) {
        case 1:
            params.insert(params.end(), {0.04f, -0.01f, 0.003f, -0.0005f});
            break;
        case 2:
            params.insert(params.end(), {-0.11f, 0.025f, 0.0012f, -0.0008f});
            break;
        case 3:
            params.push_back(0.92f);
            break;
        default:
            break;
    }
    Camera camera;
    camera.setupCameraWithParams(640, 480, params, static_cast<keldra::DistortionMode>(mode));
    return camera;
}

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
    const Camera camera = cameraOfMode(static_cast<int>(state.range(0)));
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
    const Camera camera = cameraOfMode(static_cast<int>(state.range(0)));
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
    const Camera camera = cameraOfMode(static_cast<int>(state.range(0)));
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
