// The spatial matcher as the trackers and two-view initialisation run it every frame:
// - 1,000 tracking points with three measurement descriptors each into a 640x480 keyframe of
//   1,000 features, radius 10, with and without the orientation check (exclusive, as the SLAM
//   tracker matches; every third point gets a second attempt when its measurements fail);
// - the 20 nearest of 500 points within 40 pixels of each of 500 others, and the matching of
//   their 32-byte descriptors within those candidate sets.
// A warm frame allocates nothing ("allocs/iter"). Where OpenCV gives the same result from the
// same inputs (its masked Hamming matcher, its radius search), it runs in turns with ours.
#include "bench/support/Comparison.h"
#include "engine/matching/SpatialKNNMatcher.h"
#include "tests/engine/matching/support/TrackingScene.h"

#include <benchmark/benchmark.h>

#ifdef OVRIX_HAVE_OPENCV
#include "bench/support/OpenCvThreads.h"
#include "tests/engine/matching/support/OpenCvOracle.h"
#include "tests/engine/support/DrawnVector.h"
#endif

#include <cfloat>
#include <random>
#include <vector>

namespace {

using keldra::SpatialKNNMatcher;
using ovrix::bench::runTimed;
using ovrix::bench::Side;

constexpr int kRadius = 10;
constexpr int kMaxDistance = 50;
constexpr float kMaxRatio = 0.8f;

// The tracking scene and one frame of our matching of it. Every frame starts as the tracker
// starts it: points predicted on level 0, features not yet taken.
struct Tracking {
    explicit Tracking(bool checkOrientation) : checkOrientation(checkOrientation) {}

    void reset() {
        for (std::size_t i = 0; i < scene.points.size(); ++i) {
            scene.points[i]->sceneLevel = 0;
            scene.points[i]->usePatchViewpoint = i % 3 == 0;
        }
        for (const auto& feature : scene.keyFrame->featurePoints) {
            feature->isExcluded = false;
        }
    }

    void operator()() {
        reset();
        if (checkOrientation) {
            matcher.matchSpatiallyWithOutlierRemoval(counts.data(), scene.keyFrame, scene.points, true, kRadius,
                                                     kMaxDistance, kMaxRatio, false, exclusive, nullptr);
        } else {
            matcher.matchSpatially(counts.data(), scene.keyFrame, scene.points, true, kRadius, kMaxDistance, kMaxRatio,
                                   false, exclusive, nullptr);
        }
        benchmark::DoNotOptimize(counts.data());
    }

    keldra::test::TrackingScene scene{640, 480, 1000, 1000, 3, 7};
    bool checkOrientation;
    bool exclusive = true;
    SpatialKNNMatcher matcher;
    std::vector<int> counts = std::vector<int>(4, 0);
};

void setPointRate(benchmark::State& state, int points) {
    state.counters["points/s"] =
        benchmark::Counter(static_cast<double>(points), benchmark::Counter::kIsIterationInvariantRate);
}

// Argument: 1 with the orientation check.
void BM_MatchSpatially(benchmark::State& state) {
    Tracking ours(state.range(0) != 0);
    runTimed(state, state.range(0) != 0 ? "orientation" : "plain", Side::Ours, ours);
    setPointRate(state, 1000);
}
BENCHMARK(BM_MatchSpatially)->ArgName("orientation")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// 500 points each for two frames, the first 400 of the second frame within a few pixels of the
// first frame's, with their 32-byte descriptors related (4 to 40 bits flipped).
struct TwoFrames {
    TwoFrames() {
        std::mt19937 random(11);
        std::uniform_real_distribution<float> across(0.0f, 640.0f);
        std::uniform_real_distribution<float> down(0.0f, 480.0f);
        std::normal_distribution<float> shift(0.0f, 5.0f);
        std::uniform_int_distribution<int> flips(4, 40);
        std::uniform_int_distribution<int> bit(0, 255);
        for (int i = 0; i < kCount; ++i) {
            first.push_back(keldra::test::drawnVector({across(random), down(random)}));
            second.push_back(i < 400 ? first.back() + keldra::test::drawnVector({shift(random), shift(random)})
                                     : keldra::test::drawnVector({across(random), down(random)}));
        }
        firstBytes.resize(kCount * 32);
        secondBytes.resize(kCount * 32);
        for (std::size_t b = 0; b < firstBytes.size(); ++b) {
            firstBytes[b] = static_cast<unsigned char>(random());
            secondBytes[b] = static_cast<unsigned char>(random());
        }
        for (int i = 0; i < 400; ++i) {
            std::copy(firstBytes.begin() + i * 32, firstBytes.begin() + (i + 1) * 32, secondBytes.begin() + i * 32);
            for (int f = flips(random); f > 0; --f) {
                const int b = bit(random);
                secondBytes[static_cast<std::size_t>(i * 32 + b / 8)] ^= static_cast<unsigned char>(1u << (b % 8));
            }
        }
        firstLayer = keldra::Layer<unsigned char>(32, kCount, firstBytes.data(), keldra::FrameColorSpace::Grey);
        secondLayer = keldra::Layer<unsigned char>(32, kCount, secondBytes.data(), keldra::FrameColorSpace::Grey);
        matcher.calcKNearestNeighbours(first, second, 20, 40.0f, TooN::Zeros, sets);
    }

    static constexpr int kCount = 500;
    SpatialKNNMatcher::Points2 first;
    SpatialKNNMatcher::Points2 second;
    std::vector<unsigned char> firstBytes;
    std::vector<unsigned char> secondBytes;
    keldra::Layer<unsigned char> firstLayer;
    keldra::Layer<unsigned char> secondLayer;
    SpatialKNNMatcher matcher;
    SpatialKNNMatcher::CandidateSets sets;
    std::vector<keldra::Match> matches;

    void neighbours() {
        matcher.calcKNearestNeighbours(first, second, 20, 40.0f, TooN::Zeros, sets);
        benchmark::DoNotOptimize(sets.data());
    }
    void candidateMatch() {
        matches.clear();
        matcher.candidateMatch(firstLayer, secondLayer, matches, 40.0f, 0.7f, sets);
        benchmark::DoNotOptimize(matches.data());
    }
};

void BM_CalcKNearestNeighbours(benchmark::State& state) {
    TwoFrames frames;
    runTimed(state, "neighbours", Side::Ours, [&frames] { frames.neighbours(); });
    setPointRate(state, TwoFrames::kCount);
}
BENCHMARK(BM_CalcKNearestNeighbours)->Unit(benchmark::kMicrosecond);

void BM_CandidateMatch(benchmark::State& state) {
    TwoFrames frames;
    runTimed(state, "candidates", Side::Ours, [&frames] { frames.candidateMatch(); });
    setPointRate(state, TwoFrames::kCount);
}
BENCHMARK(BM_CandidateMatch)->Unit(benchmark::kMicrosecond);

#ifdef OVRIX_HAVE_OPENCV

using keldra::test::acceptedNearest;
using keldra::test::CvLists;
using keldra::test::descriptorsOf;
using keldra::test::maskOf;
using keldra::test::matOf;

// OpenCV's radius search gives every point in reach, nearest first: its first 20 are ours.
// OpenCV's matchers split the queries among threads; ours runs on the caller's alone, so OpenCV
// gets one thread too.
void BM_OpenCv_CalcKNearestNeighbours(benchmark::State& state) {
    const ovrix::bench::OpenCvThreads oneThread(1);
    TwoFrames frames;
    const cv::Mat first = matOf(frames.first);
    const cv::Mat second = matOf(frames.second);
    const cv::BFMatcher l2(cv::NORM_L2);
    CvLists inReach;
    ovrix::bench::runSideBySide(
        state, "OpenCV", [&frames] { frames.neighbours(); },
        [&] {
            l2.radiusMatch(first, second, inReach, 40.0f);
            for (std::vector<cv::DMatch>& list : inReach) {
                if (list.size() > 20) {
                    list.resize(20);
                }
            }
            benchmark::DoNotOptimize(inReach.data());
        });
    setPointRate(state, TwoFrames::kCount);
}
BENCHMARK(BM_OpenCv_CalcKNearestNeighbours)->UseManualTime()->Unit(benchmark::kMicrosecond);

// OpenCV's Hamming matcher restricted by a mask of the same candidate sets (the mask is made
// once, outside the timing).
void BM_OpenCv_CandidateMatch(benchmark::State& state) {
    const ovrix::bench::OpenCvThreads oneThread(1);
    TwoFrames frames;
    const cv::Mat first(TwoFrames::kCount, 32, CV_8U, frames.firstBytes.data());
    const cv::Mat second(TwoFrames::kCount, 32, CV_8U, frames.secondBytes.data());
    const cv::Mat mask = maskOf(frames.sets, TwoFrames::kCount);
    const cv::BFMatcher hamming(cv::NORM_HAMMING);
    CvLists lists;
    ovrix::bench::runSideBySide(
        state, "OpenCV", [&frames] { frames.candidateMatch(); },
        [&] {
            hamming.knnMatch(first, second, lists, 2, mask);
            const std::vector<keldra::Match> kept = acceptedNearest(lists, 40.0f, 0.7f, false);
            benchmark::DoNotOptimize(kept.data());
        });
    setPointRate(state, TwoFrames::kCount);
}
// OpenCV's side takes some fifty times ours: a fixed count keeps the run short.
BENCHMARK(BM_OpenCv_CandidateMatch)->UseManualTime()->Iterations(ovrix::bench::fixedIterations(300))->Unit(benchmark::kMicrosecond);

// OpenCV's Hamming matcher over every measurement descriptor, masked to the search circles of
// their points (the mask is made once, outside the timing, from our circles), then the nearest
// accepted query per point. Without the exclusive taking of features, whose order OpenCV's one
// batch cannot follow, both sides find the same matches; the second attempt is left out on both.
void BM_OpenCv_MatchSpatially(benchmark::State& state) {
    const ovrix::bench::OpenCvThreads oneThread(1);
    Tracking ours(false);
    ours.exclusive = false;
    const auto& features = ours.scene.keyFrame->featurePoints;
    const cv::Mat train = descriptorsOf(features, 32);
    const int points = static_cast<int>(ours.scene.points.size());
    cv::Mat queries(points * 3, 32, CV_8U);
    cv::Mat mask = cv::Mat::zeros(points * 3, train.rows, CV_8U);
    for (int i = 0; i < points; ++i) {
        const keldra::SDTrackingPoint& point = *ours.scene.points[static_cast<std::size_t>(i)];
        const auto measurements = point.measDescriptors();
        std::vector<int> circle;
        ours.matcher.getCandidatesForPoint(ours.scene.keyFrame, features, ours.scene.keyFrame->lut, &point, kRadius,
                                           circle, false, false);
        for (int m = 0; m < 3; ++m) {
            const std::vector<unsigned char>& d = (*measurements)[static_cast<std::size_t>(m)].descriptor;
            std::copy(d.begin(), d.end(), queries.ptr<unsigned char>(i * 3 + m));
            for (const int c : circle) {
                mask.at<unsigned char>(i * 3 + m, c) = 1;
            }
        }
        ours.scene.points[static_cast<std::size_t>(i)]->usePatchViewpoint = false;
    }
    const auto oursWithoutSecondAttempts = [&ours] {
        for (const auto& feature : ours.scene.keyFrame->featurePoints) {
            feature->isExcluded = false;
        }
        for (const auto& point : ours.scene.points) {
            point->sceneLevel = 0;
        }
        ours.matcher.matchSpatially(ours.counts.data(), ours.scene.keyFrame, ours.scene.points, true, kRadius,
                                    kMaxDistance, kMaxRatio, false, false, nullptr);
        benchmark::DoNotOptimize(ours.counts.data());
    };
    const cv::BFMatcher hamming(cv::NORM_HAMMING);
    CvLists lists;
    std::vector<keldra::Match> perPoint(static_cast<std::size_t>(points));
    ovrix::bench::runSideBySide(state, "OpenCV", oursWithoutSecondAttempts, [&] {
        hamming.knnMatch(queries, train, lists, 2, mask);
        std::fill(perPoint.begin(), perPoint.end(), keldra::Match{});
        for (const keldra::Match& m : acceptedNearest(lists, FLT_MAX, kMaxRatio, false)) {
            keldra::Match& best = perPoint[static_cast<std::size_t>(m.queryIdx / 3)];
            if (m.distance < best.distance && m.distance < static_cast<float>(kMaxDistance)) {
                best = m;
            }
        }
        benchmark::DoNotOptimize(perPoint.data());
    });
    setPointRate(state, points);
}
BENCHMARK(BM_OpenCv_MatchSpatially)->UseManualTime()->Iterations(ovrix::bench::fixedIterations(100))->Unit(benchmark::kMicrosecond);

#else

BENCHMARK(ovrix::bench::skipOpenCv)->Name("BM_OpenCv_CalcKNearestNeighbours");
BENCHMARK(ovrix::bench::skipOpenCv)->Name("BM_OpenCv_CandidateMatch");
BENCHMARK(ovrix::bench::skipOpenCv)->Name("BM_OpenCv_MatchSpatially");

#endif

}  // namespace
