// The Vendel keypoint detector on one 640x480 grey frame as the dataset builder calls it: four
// layers, a budget of 512, the builder's base layer configuration (refineThreshold 400,
// minResponse 14, radius 3, minDistance 3.8, grid 8), smoothing on. Time per iteration is time
// per image; "allocs/iter" counts heap allocations per call (each detection builds its layers
// and pyramid anew), "keypoints" the keypoints found. There is no OpenCV counterpart.
#include "bench/support/Comparison.h"
#include "bench/support/SyntheticImage.h"
#include "engine/foundation/InterestPoint.h"
#include "engine/foundation/WrappedLayer.h"
#include "engine/geometry/VendelKeypointDetector.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

using ovrix::bench::kFrameHeight;
using ovrix::bench::kFrameWidth;

keldra::VendelKeypointDetectorConfig builderConfig(int layers, int budget) {
    keldra::VendelKeypointDetectorConfig config;
    config.numLayers = layers;
    config.maxKeypoints = budget;
    keldra::VendelKeypointDetectorLayerConfig base;
    base.refineThreshold = 400.0;
    base.minResponse = 14.0;
    base.radius = 3;
    base.minDistance = 3.8;
    base.gridSize = 8;
    config.updateLayerConfigsFromBaseConfig(base);
    return config;
}

void BM_VendelDetect(benchmark::State& state) {
    const bool smoothing = state.range(0) != 0;
    static const std::vector<unsigned char> pixels = ovrix::bench::sceneImage(kFrameWidth, kFrameHeight);
    const keldra::WrappedLayer<unsigned char> image(kFrameWidth, kFrameHeight, const_cast<unsigned char*>(pixels.data()),
                                                    keldra::FrameColorSpace::Grey);
    keldra::VendelKeypointDetector detector(builderConfig(4, 8100));
    const keldra::VendelKeypointDetectorConfig config = builderConfig(4, 512);
    std::vector<keldra::InterestPoint> keypoints;
    ovrix::bench::runTimed(state, "vendel", ovrix::bench::Side::Ours,
                           [&] { detector.getKeypoints(image, keypoints, &config, smoothing); });
    state.counters["keypoints"] = static_cast<double>(keypoints.size());
}
BENCHMARK(BM_VendelDetect)->ArgName("smoothing")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace
