// The ORB, ORB-HE and hybrid pipelines on one 640x480 grey frame, as the recogniser, the dataset
// builder and the keyframes run them, and OpenCV's ORB with the same budget and levels. Time per
// iteration is time per frame; "keypoints" is the number found per frame, "kp/ms" keypoints per
// millisecond, and on OpenCV's rows "kp/ms ours/OpenCV" compares the two (ours / OpenCV's).
//
// The frame is generated (a scene of shaded shapes with the corner statistics of a photograph,
// or with --noise a textured noise image that has corners everywhere), or decoded from an image
// file given as --image=PATH (JPEG or PNG; converted to grey and scaled to 640x480).
#include "bench/support/Comparison.h"
#include "bench/support/SyntheticImage.h"
#include "common/core/FreeImageLifetime.h"
#include "engine/compute/ComputeEngine.h"
#include "engine/compute/orb/OrbCorners.h"
#include "engine/foundation/Image.h"
#include "engine/foundation/InterestPoint.h"
#include "engine/foundation/Layer.h"
#include "engine/foundation/Level.h"

#include <benchmark/benchmark.h>

#ifdef OVRIX_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>
#endif

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

using ovrix::bench::kFrameHeight;
using ovrix::bench::kFrameWidth;
using ovrix::bench::runTimed;
using ovrix::bench::Side;

std::string imagePath;
bool noiseImage = false;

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
        return noiseImage ? ovrix::bench::texturedImage(kFrameWidth, kFrameHeight)
                          : ovrix::bench::sceneImage(kFrameWidth, kFrameHeight);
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

// Keypoints per millisecond of the last run of each labelled benchmark, ours and OpenCV's.
std::map<std::pair<std::string, Side>, double>& keypointRates() {
    static std::map<std::pair<std::string, Side>, double> rates;
    return rates;
}

void reportKeypoints(benchmark::State& state, std::size_t keypoints, const std::string& label = "",
                     Side side = Side::Ours) {
    state.counters["keypoints"] = static_cast<double>(keypoints);
    state.counters["frames"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    if (label.empty()) {
        return;
    }
    const double secondsPerFrame = ovrix::bench::timesPerIteration()[{label, side}];
    const double rate = secondsPerFrame > 0.0 ? static_cast<double>(keypoints) / (secondsPerFrame * 1000.0) : 0.0;
    state.counters["kp/ms"] = rate;
    keypointRates()[{label, side}] = rate;
    const auto ours = keypointRates().find({label, Side::Ours});
    if (side == Side::OpenCv && ours != keypointRates().end() && rate > 0.0) {
        state.counters["kp/ms ours/OpenCV"] = ours->second / rate;
    }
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
    const std::string label = "orb " + std::to_string(budget);
    runTimed(state, label, Side::Ours, [&] {
        engine.orb_recognition(false, image, levels, points, descriptors, radii, thresholds, budget, nullptr, nullptr,
                               cmp::ComputeEngine::FunctionType::ANY, true, false);
        benchmark::DoNotOptimize(descriptors.data);
    });
    reportKeypoints(state, points.size(), label);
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
    runTimed(state, strips ? "he strips" : "he", Side::Ours, [&] {
        engine.orb_recognition_HE(strips, image, levels, points, descriptors, radii, 1024, nullptr, nullptr,
                                  cmp::ComputeEngine::FunctionType::ANY);
        benchmark::DoNotOptimize(descriptors.data);
    });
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
    const std::vector<int> radii = {4, 4, 2, 2};
    runTimed(state, "hybrid", Side::Ours, [&] {
        engine.hybrid(image, levels, points, descriptors, radii, 1024, gradients, nullptr, nullptr, true, false);
        benchmark::DoNotOptimize(descriptors.data);
    });
    reportKeypoints(state, points.size());
}
BENCHMARK(BM_Hybrid)->Unit(benchmark::kMillisecond);

// FAST alone on the raw frame at threshold 20.
void BM_OrbFast(benchmark::State& state) {
    const std::vector<unsigned char>& pixels = frame();
    std::vector<unsigned short> corners(pixels.size());
    int found = 0;
    runTimed(state, "fast", Side::Ours, [&] {
        found = cmp::orb_fast(pixels.data(), corners.data(), 20, kFrameWidth, kFrameHeight, 0, 0, 0, 0, nullptr, false,
                              corners.size() / 2);
        benchmark::DoNotOptimize(corners.data());
    });
    state.counters["corners"] = found;
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(pixels.size()));
}
BENCHMARK(BM_OrbFast);

#ifdef OVRIX_HAVE_OPENCV

// OpenCV's ORB with the recogniser's budget and levels: four octaves (scale factor 2), FAST at
// its default threshold 20 with Harris scoring, on one thread.
void BM_OpenCv_Orb(benchmark::State& state) {
    cv::setNumThreads(1);
    const int budget = static_cast<int>(state.range(0));
    const cv::Mat image(kFrameHeight, kFrameWidth, CV_8UC1, const_cast<unsigned char*>(frame().data()));
    cv::Ptr<cv::ORB> orb = cv::ORB::create(budget, 2.0f, 4);
    std::vector<cv::KeyPoint> keypoints;
    cv::Mat descriptors;
    const std::string label = "orb " + std::to_string(budget);
    runTimed(state, label, Side::OpenCv, [&] {
        orb->detectAndCompute(image, cv::noArray(), keypoints, descriptors);
        benchmark::DoNotOptimize(descriptors.data);
    });
    reportKeypoints(state, keypoints.size(), label, Side::OpenCv);
}
BENCHMARK(BM_OpenCv_Orb)->Arg(512)->Arg(1024)->Unit(benchmark::kMillisecond);

// OpenCV's FAST alone on the raw frame at threshold 20, without suppression, as BM_OrbFast.
void BM_OpenCv_Fast(benchmark::State& state) {
    cv::setNumThreads(1);
    const cv::Mat image(kFrameHeight, kFrameWidth, CV_8UC1, const_cast<unsigned char*>(frame().data()));
    std::vector<cv::KeyPoint> keypoints;
    runTimed(state, "fast", Side::OpenCv, [&] {
        cv::FAST(image, keypoints, 20, false, cv::FastFeatureDetector::TYPE_9_16);
        benchmark::DoNotOptimize(keypoints.data());
    });
    state.counters["corners"] = static_cast<double>(keypoints.size());
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(frame().size()));
}
BENCHMARK(BM_OpenCv_Fast);

#else

BENCHMARK(ovrix::bench::skipOpenCv)->Name("BM_OpenCv_Orb");

#endif

}  // namespace

int main(int argc, char** argv) {
    // Takes --image=PATH and --noise out of the arguments before the benchmark library reads them.
    std::vector<char*> rest;
    const std::string option = "--image=";
    for (int i = 0; i < argc; ++i) {
        if (i > 0 && std::strncmp(argv[i], option.c_str(), option.size()) == 0) {
            imagePath = argv[i] + option.size();
        } else if (i > 0 && std::strcmp(argv[i], "--noise") == 0) {
            noiseImage = true;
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
