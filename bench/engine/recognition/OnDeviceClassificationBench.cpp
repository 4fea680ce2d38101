// Classification of a 640 x 480 key frame against a dataset of 10 targets built on the device
// (256 x 192 textured images, their ORB keypoints and rows from the dataset kernel, forests
// trained). The frame shows two of the targets; its own ORB keypoints come from the recognition
// kernel as the recognizer computes them. One wanted target (forest votes, verification of the
// best-voted), and several (forest pairs, clusters, homographies, outline checks), on full
// frames with the refinement on a crop and on scaled frames without it.
#include "bench/support/Comparison.h"
#include "engine/compute/ComputeEngine.h"
#include "engine/foundation/OXRandGen.h"
#include "engine/recognition/BaseClassification.h"
#include "tests/engine/recognition/support/CollectionScene.h"
#include "tests/engine/recognition/support/OnDeviceScene.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using keldra::test::OnDeviceScene;
using ovrix::bench::runTimed;
using ovrix::bench::Side;

constexpr int kTargets = 10;

struct Dataset {
    OnDeviceScene scene{3};
    std::shared_ptr<keldra::OXMTClassification> targets;
    keldra::KeyFrame frame;
};

Dataset& dataset() {
    static Dataset made = [] {
        Dataset d;
        std::vector<keldra::Image<unsigned char>> images;
        for (int k = 0; k < kTargets; ++k) {
            images.push_back(keldra::test::blockTexture(256, 192, 100 + static_cast<unsigned>(k), 80));
            d.scene.add(keldra::test::datasetEntry(images.back()));
        }
        OXRandGen::seed(7);
        d.scene.train();
        d.targets = d.scene.dataset();
        keldra::Image<unsigned char> level0 = keldra::test::framePasting(images[0], TooN::makeVector(40.0f, 60.0f));
        keldra::test::paste(level0, images[1], TooN::makeVector(340.0f, 240.0f));
        d.frame = d.scene.keyFrame(level0);
        // The recognizer's detection: four levels, the upper three halved.
        std::vector<keldra::Level> levels(4);
        for (std::size_t i = 1; i < levels.size(); ++i) {
            levels[i].subSampling = keldra::SubSampling::Half;
        }
        std::vector<int> thresholds{6, 6, 6, 6};
        cmp::ComputeEngine::get_instance().orb_recognition(false, level0, levels, d.frame->interestPoints,
                                                           d.frame->descriptors, {4, 4, 2, 2}, thresholds, 512,
                                                           nullptr, nullptr, cmp::ComputeEngine::FunctionType::ANY,
                                                           true, false);
        return d;
    }();
    return made;
}

// Arguments: wanted targets, pre-processing (0 full frame, 2 scaled full frame).
void BM_ClassifyOrb(benchmark::State& state) {
    const int maxTargets = static_cast<int>(state.range(0));
    const auto preProcessing = static_cast<keldra::FramePreProcessing>(state.range(1));
    Dataset& d = dataset();
    const keldra::Layer<unsigned char> noMask;
    const ovrix::sdk::ColorCameraFrameMetadata metadata = keldra::test::twoViewCameraMetadata();
    OXRandGen::seed(5);
    std::vector<keldra::ClassifyResult> candidates;
    candidates.reserve(16);
    runTimed(state, "classifyOrb", Side::Ours, [&] {
        candidates.clear();
        keldra::BaseClassification::classifyOrb(d.targets, d.frame, noMask, maxTargets, candidates, metadata,
                                                preProcessing);
        benchmark::DoNotOptimize(candidates.data());
    });
    int verified = 0;
    for (const keldra::ClassifyResult& candidate : candidates) {
        verified += candidate.verified ? 1 : 0;
    }
    state.counters["frame keypoints"] = static_cast<double>(d.frame->interestPoints.size());
    state.counters["verified"] = verified;
    state.counters["inliers"] = candidates.empty() ? 0.0 : candidates.front().numInliers;
}
BENCHMARK(BM_ClassifyOrb)->Args({1, 0})->Args({2, 0})->Args({2, 2})->Unit(benchmark::kMillisecond);

}  // namespace
