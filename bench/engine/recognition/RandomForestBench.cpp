// The forests of image-target datasets, per frame and per build:
//   - classification of one 640x480 frame's 500 descriptors against 100 targets of 500
//     descriptors: a target collection's forest (64-byte descriptors, 16 trees) and an on-device
//     dataset's forest (32-byte descriptors, 4 trees, strict and ratio search with keypoint pairs);
//     half the frame's descriptors are target descriptors with a few bits changed, half unrelated.
//     Beside them, OpenCV's hierarchical clustering index (FLANN) over the same descriptors with
//     the same branching, tree count and leaf size, asked for the two nearest neighbours with one
//     leaf's worth of checks per tree: the nearest work OpenCV has to a forest descent.
//   - training an on-device forest on 100 targets (a rebuild of every tree), and adding the
//     1001st target to a forest of 1000 (insertion into the trees, one pool task per tree).
#include "bench/support/Comparison.h"
#include "bench/support/ForestSearchOracle.h"
#include "engine/foundation/InterestPoint.h"
#include "engine/foundation/Layer.h"
#include "engine/foundation/OXRandGen.h"
#include "engine/recognition/OXCEntry.h"
#include "engine/recognition/RandomForestOXMT.h"
#include "engine/recognition/RandomForestOXMT_HE.h"

#include <benchmark/benchmark.h>

#ifdef OVRIX_HAVE_OPENCV
#include <opencv2/core.hpp>
#endif

#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using keldra::InterestPoint;
using keldra::OXCEntry;
using ovrix::bench::runTimed;
using ovrix::bench::Side;

constexpr int kForestTargets = 100;
constexpr int kPerTarget = 500;
constexpr int kFrameDescriptors = 500;

keldra::Layer<unsigned char> randomRows(int bytes, int rows, std::mt19937& random) {
    keldra::Layer<unsigned char> layer(bytes, rows, nullptr, keldra::FrameColorSpace::Grey);
    for (int i = 0; i < bytes * rows; ++i) {
        layer.data[i] = static_cast<unsigned char>(random());
    }
    return layer;
}

std::vector<OXCEntry> makeTargets(int count, int bytes, std::mt19937& random) {
    std::vector<OXCEntry> targets(static_cast<std::size_t>(count));
    for (OXCEntry& target : targets) {
        target.descriptorLayer = randomRows(bytes, kPerTarget, random);
        target.keypoints.resize(kPerTarget);
        for (int i = 0; i < kPerTarget; ++i) {
            target.keypoints[static_cast<std::size_t>(i)].coordsPixel =
                TooN::makeVector(static_cast<float>(i % 640), static_cast<float>(i / 640));
        }
    }
    return targets;
}

// A frame: every other descriptor a target's with 4 bits changed, the others unrelated.
std::vector<unsigned char> makeFrame(const std::vector<OXCEntry>& targets, int bytes, std::mt19937& random) {
    std::vector<unsigned char> frame;
    for (int q = 0; q < kFrameDescriptors; ++q) {
        const std::size_t start = frame.size();
        if (q % 2 == 0) {
            const OXCEntry& source = targets[random() % targets.size()];
            const unsigned char* row = source.descriptorLayer.ptr(0, static_cast<int>(random() % kPerTarget));
            frame.insert(frame.end(), row, row + bytes);
            for (int f = 0; f < 4; ++f) {
                frame[start + random() % bytes] ^= static_cast<unsigned char>(1u << (random() % 8));
            }
        } else {
            for (int b = 0; b < bytes; ++b) {
                frame.push_back(static_cast<unsigned char>(random()));
            }
        }
    }
    return frame;
}

struct ForestDataset {
    ForestDataset(int bytes, unsigned trees) {
        OXRandGen::seed(1);
        std::mt19937 random(2);
        targets = makeTargets(kForestTargets, bytes, random);
        frame = makeFrame(targets, bytes, random);
        queryPoints.resize(kFrameDescriptors);
        if (bytes == 64) {
            collection = std::make_unique<keldra::RandomForestOXMT>(16, trees);
            collection->train(targets);
        } else {
            onDevice = std::make_unique<keldra::RandomForestOXMT_HE>(8, trees);
            onDevice->train(targets);
        }
    }
    std::vector<OXCEntry> targets;
    std::vector<unsigned char> frame;
    std::vector<InterestPoint> queryPoints;
    std::unique_ptr<keldra::RandomForestOXMT> collection;
    std::unique_ptr<keldra::RandomForestOXMT_HE> onDevice;
};

const ForestDataset& collectionDataset() {
    static const ForestDataset d(64, 16);
    return d;
}

const ForestDataset& onDeviceDataset() {
    static const ForestDataset d(32, 4);
    return d;
}

void BM_CollectionClassify(benchmark::State& state) {
    const ForestDataset& d = collectionDataset();
    runTimed(state, "collection", Side::Ours, [&] {
        const std::vector<float> votes = d.collection->classify(d.frame.data(), 64, kFrameDescriptors);
        benchmark::DoNotOptimize(votes.data());
    });
    double votes = 0;
    for (float v : d.collection->classify(d.frame.data(), 64, kFrameDescriptors)) {
        votes += v;
    }
    state.counters["votes/frame"] = votes;
}
BENCHMARK(BM_CollectionClassify)->Unit(benchmark::kMicrosecond);

// Argument: strict search (1) or ratio search (0).
void BM_OnDeviceClassify(benchmark::State& state) {
    const ForestDataset& d = onDeviceDataset();
    const bool strict = state.range(0) != 0;
    std::vector<std::vector<InterestPoint>> targetMatches, frameMatches;
    std::vector<std::vector<int>> distances;
    std::size_t pairs = 0;
    runTimed(state, "on-device", Side::Ours, [&] {
        targetMatches.clear();
        frameMatches.clear();
        distances.clear();
        const std::vector<unsigned> votes = d.onDevice->classify(d.frame.data(), 32, kFrameDescriptors, d.queryPoints,
                                                                 targetMatches, frameMatches, distances, d.targets,
                                                                 strict);
        pairs = 0;
        for (unsigned v : votes) {
            pairs += v;
        }
        benchmark::DoNotOptimize(votes.data());
    });
    state.counters["pairs/frame"] = static_cast<double>(pairs);
}
BENCHMARK(BM_OnDeviceClassify)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

#ifdef OVRIX_HAVE_OPENCV

// OpenCV's hierarchical clustering index over the same target descriptors: two nearest
// neighbours per frame descriptor with `leaf` checks per tree.
void openCvSearch(benchmark::State& state, const ForestDataset& d, int bytes, int trees, const std::string& label) {
    cv::Mat stored(kForestTargets * kPerTarget, bytes, CV_8U);
    for (int k = 0; k < kForestTargets; ++k) {
        const keldra::Layer<unsigned char>& layer = d.targets[static_cast<std::size_t>(k)].descriptorLayer;
        std::copy(layer.data, layer.data + kPerTarget * bytes, stored.ptr(k * kPerTarget));
    }
    const cv::Mat frame(kFrameDescriptors, bytes, CV_8U, const_cast<unsigned char*>(d.frame.data()));
    ovrix::bench::runOpenCvForestSearch(state, stored, frame, trees, label);
}

void BM_OpenCv_CollectionClassify(benchmark::State& state) {
    openCvSearch(state, collectionDataset(), 64, 16, "collection");
}
BENCHMARK(BM_OpenCv_CollectionClassify)->Unit(benchmark::kMicrosecond);

void BM_OpenCv_OnDeviceClassify(benchmark::State& state) {
    openCvSearch(state, onDeviceDataset(), 32, 4, "on-device");
}
BENCHMARK(BM_OpenCv_OnDeviceClassify)->Unit(benchmark::kMicrosecond);

#else

BENCHMARK(ovrix::bench::skipOpenCv)->Name("BM_OpenCv_CollectionClassify");
BENCHMARK(ovrix::bench::skipOpenCv)->Name("BM_OpenCv_OnDeviceClassify");

#endif

void BM_TrainOnDevice100Targets(benchmark::State& state) {
    std::mt19937 random(3);
    const std::vector<OXCEntry> targets = makeTargets(kForestTargets, 32, random);
    const ovrix::bench::AllocationsPerIteration allocations(state);
    for (auto _ : state) {
        keldra::RandomForestOXMT_HE forest(8, 4);
        forest.train(targets);
        benchmark::DoNotOptimize(forest.forestArray().data());
    }
}
BENCHMARK(BM_TrainOnDevice100Targets)->Unit(benchmark::kMillisecond);

void BM_The1001stTarget(benchmark::State& state) {
    OXRandGen::seed(4);
    std::mt19937 random(5);
    std::vector<OXCEntry> targets = makeTargets(1000, 32, random);
    keldra::RandomForestOXMT_HE base(8, 4);
    base.train(targets);
    targets.push_back(makeTargets(1, 32, random)[0]);
    const ovrix::bench::AllocationsPerIteration allocations(state);
    for (auto _ : state) {
        state.PauseTiming();
        auto forest = std::make_unique<keldra::RandomForestOXMT_HE>(base);
        state.ResumeTiming();
        forest->train(targets);  // one new target: inserted by one pool task per tree
        state.PauseTiming();
        forest.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_The1001stTarget)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
