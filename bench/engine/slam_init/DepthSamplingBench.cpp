// Surface normals from a keyframe's depth map at 1,000 image positions, as the plane hit test
// asks for them: eight world points each from the bilinear depth and its confidence map.
// "allocs/iter" must be 0. OpenCV has no counterpart of this sampling.
#include "bench/support/AllocationCounter.h"
#include "engine/map/KeyFrame.h"
#include "engine/slam_init/DepthSampling.h"

#include <benchmark/benchmark.h>

#include <random>
#include <utility>
#include <vector>

namespace {

void BM_NormalsFromDepth(benchmark::State& state) {
    keldra::KeyFrame frame;
    keldra::CameraModel_<float> camera;
    camera.setupCameraWithParams(640, 480, {500.0f, 500.0f, 320.0f, 240.0f}, static_cast<keldra::DistortionMode>(0));
    frame.setCameraModel(camera);
    frame.setCamFromWorld(TooN::SE3<float>(TooN::makeVector(0.1f, 0.2f, 1.0f, 0.1f, -0.2f, 0.05f)));
    // A depth map at half the camera's resolution of the plane z = 2 + 0.3 x, fully trusted.
    std::vector<float> depths;
    for (int j = 0; j < 240; ++j) {
        for (int i = 0; i < 320; ++i) {
            depths.push_back(2.0f / (1.0f - 0.3f * (2.0f * static_cast<float>(i) - 320.0f) / 500.0f));
        }
    }
    frame->depth = keldra::Layer<float>(320, 240, depths.data(), keldra::FrameColorSpace::Grey);
    const std::vector<unsigned char> trusted(320 * 240, 200);
    frame->depthConfidence = keldra::Layer<unsigned char>(320, 240, trusted.data(), keldra::FrameColorSpace::Grey);
    std::mt19937 random(95);
    std::uniform_real_distribution<float> u(8.0f, 630.0f);
    std::uniform_real_distribution<float> v(8.0f, 470.0f);
    std::vector<TooN::Vector<2, float>> positions;
    for (int k = 0; k < 1000; ++k) {
        const float x = u(random);
        positions.push_back(TooN::makeVector(x, v(random)));
    }
    std::pair<TooN::Vector<3, float>, float> result;
    int found = 0;
    {
        ovrix::bench::AllocationsPerIteration allocations(state);
        for (auto _ : state) {
            found = 0;
            for (const TooN::Vector<2, float>& position : positions) {
                found += keldra::extractPointNormalFromDepth(position, frame, result) ? 1 : 0;
            }
            benchmark::DoNotOptimize(result);
        }
    }
    state.counters["normals"] = found;
}
BENCHMARK(BM_NormalsFromDepth)->Unit(benchmark::kMicrosecond);

}  // namespace
