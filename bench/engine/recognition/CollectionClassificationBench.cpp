// Classification of a 640 x 480 frame against a collection of 20 BRISK targets (200 x 100, their
// own keypoints and rows, forest trained over all), the frame showing the first: the whole frame
// and its centre crop. The frame's feature extraction alone (BRISK, the 384 strongest kept) with,
// beside it, OpenCV's BRISK detecting, keeping the 384 strongest and describing the same frame.
#include "bench/support/Comparison.h"
#include "engine/foundation/OXRandGen.h"
#include "engine/recognition/BaseClassification.h"
#include "tests/engine/recognition/support/CollectionScene.h"

#include <benchmark/benchmark.h>

#ifdef OVRIX_HAVE_OPENCV
#include "bench/support/OpenCvThreads.h"
#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>
#endif

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using ovrix::bench::runTimed;
using ovrix::bench::Side;

// Target t is built from the block texture with seed 100 + t, so target 0 shares seed 100 with the
// texture the frame shows and the other 19 act as distractors.
constexpr int kTargets = 20;

// Built on the first call and kept in a function-local static, so every benchmark in this file
// classifies the same frame and none pays for rendering it.
const keldra::Image<unsigned char>& classificationFrame() {
    static const keldra::Image<unsigned char> image =
        keldra::test::frameShowing(keldra::test::blockTexture(200, 100, 100), keldra::test::scenePose());
    return image;
}

// The lambda runs once, on the first call, and later calls return the same loaded collection. A
// load failure throws, so no benchmark ever times classification against an empty collection.
std::shared_ptr<keldra::OXC> collection() {
    static const std::shared_ptr<keldra::OXC> loaded = [] {
        keldra::test::CollectionContents contents;
        const std::string imageBytes(200, 'j');  // never decoded here
        for (int t = 0; t < kTargets; ++t) {
            // The single point (100, 50) is the centre of each 200 x 100 texture.
            contents.targets.push_back(keldra::test::briskTarget(
                "target" + std::to_string(t), 30, keldra::test::blockTexture(200, 100, 100 + t),
                {TooN::makeVector(100.0f, 50.0f)}, imageBytes));
        }
        auto oxc = keldra::test::loadedCollection(contents);
        if (!oxc) {
            throw std::runtime_error("the benchmark collection did not load");
        }
        return oxc;
    }();
    return loaded;
}

// Argument: the frame's preprocessing (0 whole frame, 1 centre crop).
void BM_ClassifyCollection(benchmark::State& state) {
    // Argument 0 or 1 is cast straight to the preprocessing enum, so the registered arguments must
    // stay valid enum values.
    const auto mode = static_cast<keldra::FramePreProcessing>(state.range(0));
    const auto oxc = collection();
    keldra::Image<unsigned char> image = classificationFrame();
    const keldra::Layer<unsigned char> noMask;
    const ovrix::sdk::ColorCameraFrameMetadata metadata = keldra::test::twoViewCameraMetadata();
    keldra::BaseClassification classifier;
    std::vector<keldra::ClassifyResult> candidates;
    // Seeded once before the loop, so the first iteration draws a fixed sequence and later
    // iterations continue it rather than repeat it.
    OXRandGen::seed(5);
    runTimed(state, "classify/" + std::to_string(state.range(0)), Side::Ours, [&] {
        classifier.classify(oxc, image, candidates, noMask, 1, metadata, mode);
        benchmark::DoNotOptimize(candidates.data());
    });
    // Both counters come from the last iteration's candidates and read only the first one, so a
    // run with no candidates reports 0 for each.
    state.counters["verified"] = !candidates.empty() && candidates[0].verified ? 1.0 : 0.0;
    state.counters["frame keypoints"] = candidates.empty() ? 0.0 : candidates[0].numFrameKeypoints;
}
BENCHMARK(BM_ClassifyCollection)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Extraction alone, on the same collection and frame, with the keypoint and row buffers kept
// across iterations.
void BM_ExtractDescriptors(benchmark::State& state) {
    const auto oxc = collection();
    keldra::Image<unsigned char> image = classificationFrame();
    const keldra::Layer<unsigned char> noMask;
    keldra::BaseClassification classifier;
    std::vector<keldra::InterestPoint> keypoints;
    keldra::Layer<unsigned char> rows;
    runTimed(state, "extract", Side::Ours, [&] {
        classifier.extractDescriptors(oxc, image, keypoints, rows, noMask);
        benchmark::DoNotOptimize(rows.data);
    });
    state.counters["keypoints"] = static_cast<double>(keypoints.size());
}
BENCHMARK(BM_ExtractDescriptors)->Unit(benchmark::kMillisecond);

#ifdef OVRIX_HAVE_OPENCV

void BM_ExtractDescriptors_OpenCv(benchmark::State& state) {
    const ovrix::bench::OpenCvThreads oneThread(1);
    const keldra::Image<unsigned char>& image = classificationFrame();
    // This constructor wraps the image's pixels and passes its stride, so OpenCV reads our buffer
    // without copying it.
    const cv::Mat mat(image.height, image.width, CV_8UC1, image.data, static_cast<std::size_t>(image.stride));
    const cv::Ptr<cv::BRISK> brisk = cv::BRISK::create(40, 4);
    std::vector<cv::KeyPoint> keypoints;
    cv::Mat rows;
    runTimed(state, "extract", Side::OpenCv, [&] {
        brisk->detect(mat, keypoints);
        // After detection only the 384 keypoints with the strongest response remain, matching the
        // count our extraction keeps before describing.
        cv::KeyPointsFilter::retainBest(keypoints, 384);
        brisk->compute(mat, keypoints, rows);
        benchmark::DoNotOptimize(rows.data);
    });
    state.counters["keypoints"] = static_cast<double>(keypoints.size());
}
BENCHMARK(BM_ExtractDescriptors_OpenCv)->Unit(benchmark::kMillisecond);

#else

// Without OpenCV a placeholder is registered under the same name, so both builds list the same
// benchmarks.
BENCHMARK(ovrix::bench::skipOpenCv)->Name("BM_ExtractDescriptors_OpenCv");

#endif

}  // namespace
