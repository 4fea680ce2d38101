// The ORB, ORB-HE and hybrid pipelines on one 640x480 grey frame, as the recogniser, the dataset
// builder and the keyframes run them. Time per iteration is time per frame; the "keypoints"
// counter is the number found per frame.
//
// The frame is generated, or decoded from an image file given as --image=PATH (JPEG or PNG;
// converted to grey and scaled to 640x480).
#include "bench/support/SyntheticImage.h"
#include "common/core/FreeImageLifetime.h"
#include "engine/compute/ComputeEngine.h"
#include "engine/compute/orb/OrbCorners.h"
#include "engine/foundation/Image.h"
#include "engine/foundation/InterestPoint.h"
#include "engine/foundation/Layer.h"
#include "engine/foundation/Level.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using ovrix::bench::kFrameHeight;
using ovrix::bench::kFrameWidth;

std::string imagePath;

// The frame from `imagePath`, grey and 640x480; empty when it cannot be read.
std::vector<unsigned char> decodeFrame() {
    using keldra::Image;
    ovrix::common_code::InitializeFreeImageIfNeeded();
    Image<unsigned char> loaded;
    Image<unsigned char>::loadFromFile(imagePath, loaded);
    std::vector<unsigned char> pixels;
    if (loaded.width > 0 && loaded.height > 0) {
        Image<unsigned char> grey;
        Image<unsigned char>::convertToGreyscale(loaded, grey);
        Image<unsigned char> scaled;
        Image<unsigned char>::scaleImage(grey, scaled, kFrameWidth, kFrameHeight);
        pixels.assign(scaled.data, scaled.data + static_cast<std::size_t>(kFrameWidth) * kFrameHeight);
    }
    ovrix::common_code::DeInitialiseFreeImageIfNeeded();
    return pixels;
}

const std::vector<unsigned char>& frame() {
    static const std::vector<unsigned char> pixels = [] {
        if (!imagePath.empty()) {
            std::vector<unsigned char> decoded = decodeFrame();
            if (!decoded.empty()) {
                return decoded;
            }
            std::fprintf(stderr, "cannot read %s; using a generated frame\n", imagePath.c_str());
        }
        return ovrix::bench::texturedImage(kFrameWidth, kFrameHeight);
    }();
    return pixels;
}

keldra::Layer<unsigned char> frameLayer() {
    return keldra::Layer<unsigned char>(kFrameWidth, kFrameHeight, frame().data(), keldra::FrameColorSpace::Grey);
}

std::vector<keldra::Level> octaveLevels(int count) {
    std::vector<keldra::Level> levels(count);
    for (int i = 1; i < count; ++i) {
        levels[i].subSampling = keldra::SubSampling::Half;
    }
    return levels;
}

void reportKeypoints(benchmark::State& state, std::size_t keypoints) {
    state.counters["keypoints"] = static_cast<double>(keypoints);
    state.counters["frames"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// The recogniser's call: four octaves, budget 512, radii 4, 4, 2, 2, adapted thresholds.
void BM_OrbRecognition(benchmark::State& state) {
    cmp::ComputeEngine& engine = cmp::ComputeEngine::get_instance();
    keldra::Layer<unsigned char> image = frameLayer();
    std::vector<keldra::Level> levels = octaveLevels(4);
    std::vector<keldra::InterestPoint> points;
    keldra::Layer<unsigned char> descriptors;
    const std::vector<int> radii = {4, 4, 2, 2};
    std::vector<int> thresholds = {6, 6, 6, 6};
    const int budget = static_cast<int>(state.range(0));
    for (auto _ : state) {
        engine.orb_recognition(false, image, levels, points, descriptors, radii, thresholds, budget, nullptr, nullptr,
                               cmp::ComputeEngine::FunctionType::ANY, true, false);
        benchmark::DoNotOptimize(descriptors.data);
    }
    reportKeypoints(state, points.size());
}
BENCHMARK(BM_OrbRecognition)->Arg(512)->Arg(1024)->Unit(benchmark::kMillisecond);

// The dataset builder's call: seven three-quarter levels, radius 4, budget 1024; with and without
// the six vertical strips.
void BM_OrbRecognitionHE(benchmark::State& state) {
    cmp::ComputeEngine& engine = cmp::ComputeEngine::get_instance();
    keldra::Layer<unsigned char> image = frameLayer();
    std::vector<keldra::Level> levels(7);
    std::vector<keldra::InterestPoint> points;
    keldra::Layer<unsigned char> descriptors;
    const std::vector<int> radii(7, 4);
    const bool strips = state.range(0) != 0;
    for (auto _ : state) {
        engine.orb_recognition_HE(strips, image, levels, points, descriptors, radii, 1024, nullptr, nullptr,
                                  cmp::ComputeEngine::FunctionType::ANY);
        benchmark::DoNotOptimize(descriptors.data);
    }
    reportKeypoints(state, points.size());
}
BENCHMARK(BM_OrbRecognitionHE)->ArgName("strips")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// A keyframe's hybrid computation: four octaves, radii 4, 4, 2, 2, budget 1024, gradients.
void BM_Hybrid(benchmark::State& state) {
    cmp::ComputeEngine& engine = cmp::ComputeEngine::get_instance();
    keldra::Layer<unsigned char> image = frameLayer();
    std::vector<keldra::Level> levels = octaveLevels(4);
    std::vector<keldra::InterestPoint> points;
    keldra::Layer<unsigned char> descriptors;
    cmp::ComputeEngine::GradientPairs gradients;
    for (auto _ : state) {
        engine.hybrid(image, levels, points, descriptors, {4, 4, 2, 2}, 1024, gradients, nullptr, nullptr, true,
                      false);
        benchmark::DoNotOptimize(descriptors.data);
    }
    reportKeypoints(state, points.size());
}
BENCHMARK(BM_Hybrid)->Unit(benchmark::kMillisecond);

// FAST alone on the raw frame at threshold 20.
void BM_OrbFast(benchmark::State& state) {
    const std::vector<unsigned char>& pixels = frame();
    std::vector<unsigned short> corners(pixels.size());
    int found = 0;
    for (auto _ : state) {
        found = cmp::orb_fast(pixels.data(), corners.data(), 20, kFrameWidth, kFrameHeight, 0, 0, 0, 0, nullptr, false,
                              corners.size() / 2);
        benchmark::DoNotOptimize(corners.data());
    }
    state.counters["corners"] = found;
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(pixels.size()));
}
BENCHMARK(BM_OrbFast);

}  // namespace

int main(int argc, char** argv) {
    // Takes --image=PATH out of the arguments before the benchmark library reads them.
    std::vector<char*> rest;
    const std::string option = "--image=";
    for (int i = 0; i < argc; ++i) {
        if (i > 0 && std::strncmp(argv[i], option.c_str(), option.size()) == 0) {
            imagePath = argv[i] + option.size();
        } else {
            rest.push_back(argv[i]);
        }
    }
    int count = static_cast<int>(rest.size());
    benchmark::Initialize(&count, rest.data());
    if (benchmark::ReportUnrecognizedArguments(count, rest.data())) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
