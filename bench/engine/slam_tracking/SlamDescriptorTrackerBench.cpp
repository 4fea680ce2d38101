// The SLAM descriptor tracker per frame at 640 x 480 against a map of three keyframes of a
// textured plane two units away, the camera moving along a smooth path around the middle one:
// - run (KLT, descriptor matching, coarse and fine pose) of a fixed instant map, and
//   prepareForNextFrame of a growing one (sliding window, coverage check that requests nothing,
//   selection around the prediction), each timed alone, the other step untimed in between;
// - calculatePose of 300 points of the plane with 0.3 px of noise from 2 cm off (30 iterations,
//   then the verification patches of the inliers), beside OpenCV's solvePnPRefineLM of the same
//   correspondences from the same start (its own stopping rule, 20 iterations at most);
// - updateTargetState, and updateInternalStats with 500 tracked points;
// - run + prepareForNextFrame from an instant start as the camera slides sideways over the plane
//   (1.9 pixels a frame: the map gains a keyframe within the first 20 frames), the mapper inline
//   (argument 0) or on the pool (argument 1): median and mean time and allocations of a frame
//   after the first ten, and, inline, the most allocations of a frame that added no keyframe; on
//   the pool also the tracker thread's own allocations (the worker's land in whichever frame
//   they overlap).
// Figures: time and heap allocations per frame. Once warm the tracker's own work allocates
// nothing: the selection, the sliding-window refresh of known points, the pose estimates (the
// minimiser keeps its buffers from its largest problem), the matcher's lists, and a new point's
// first match and first verification patch (the storage for both is made with the point, in the
// mapper's refresh). What a warm frame still counts is the mapper's: each request is a pool task
// (four allocations: its record, its work and its name), and with the mapper inline its tasks'
// own work (a keyframe's insertion, the refresh that makes new points).
#include "bench/support/AllocationCounter.h"
#include "bench/support/Comparison.h"
#include "engine/diagnostics/InternalStats.h"
#include "engine/diagnostics/StatsFrameDataEntry.h"
#include "engine/diagnostics/StatsTargetStats3d.h"
#include "bench/support/SmokeRun.h"
#include "engine/image_tracking/InitResult.h"
#include "engine/map/MapReader.h"
#include "engine/slam_init/InstantInitializer.h"
#include "engine/slam_tracking/SlamDescriptorTracker.h"
#include "tests/engine/slam_tracking/support/KltFrames.h"
#include "tests/engine/slam_tracking/support/SlamPointScene.h"
#include "tests/engine/slam_tracking/support/SlamTrackerScene.h"

#include <benchmark/benchmark.h>

#ifdef OVRIX_HAVE_OPENCV
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#endif

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <numeric>
#include <random>
#include <vector>

namespace {

using keldra::KeyFrame;
using keldra::SlamDescriptorTracker;
using keldra::TrackMode;
using keldra::test::TexturedPlane;
using ovrix::bench::allocationCount;
using ovrix::bench::runTimed;
using ovrix::bench::Side;

// One period of the path, prepared as the engine prepares frames.
constexpr int kPathFrames = 60;

struct PlaneScene {
    PlaneScene() {
        plane.buildMap(map);
        for (int k = 0; k < kPathFrames; ++k) {
            frames.push_back(plane.frameAt(TexturedPlane::pathPose(k), k));
        }
    }

    std::unique_ptr<SlamDescriptorTracker> startedTracker(bool extendMap) {
        auto tracker = keldra::test::trackerOver(map, TrackMode::Instant, extendMap);
        keldra::InitResult result;
        result.initKind = 3;
        result.pose = TexturedPlane::pathPose(0);
        result.firstKeyFrame = plane.frameAt(result.pose);
        tracker->initTracking(keldra::test::pinholeCamera(), result);
        return tracker;
    }

    const TexturedPlane plane;
    keldra::Map map;
    std::vector<KeyFrame> frames;
};

PlaneScene& planeScene() {
    static PlaneScene scene;
    return scene;
}

// Argument 0 times run, argument 1 prepareForNextFrame (of a growing map whose check finds the
// image covered and the map settled, so that the mapper's keyframe work stays out).
void BM_SlamTrackerFrame(benchmark::State& state) {
    PlaneScene& scene = planeScene();
    const bool timesPrepare = state.range(0) != 0;
    auto tracker = scene.startedTracker(timesPrepare);
    const keldra::Layer<unsigned char> unusedMask;
    keldra::MultiFrame frames;
    frames.keyFrames.resize(1);
    frames.keyFramesPrepared = true;
    int k = 0;
    std::int64_t allocations = 0;
    int lost = 0;
    const auto step = [&](bool timed) {
        frames.keyFrames.front() = scene.frames[static_cast<std::size_t>(k % kPathFrames)];
        // A frame is matched once: the matcher marks the features it took.
        for (const auto& feature : frames.keyFrames.front()->featurePoints) {
            feature->isExcluded = false;
        }
        ++k;
        if (timed && !timesPrepare) {
            state.ResumeTiming();
        }
        const std::int64_t beforeRun = allocationCount.load();
        lost += tracker->run(frames) ? 0 : 1;
        const std::int64_t afterRun = allocationCount.load();
        if (timed) {
            if (timesPrepare) {
                state.ResumeTiming();
            } else {
                state.PauseTiming();
                allocations += afterRun - beforeRun;
            }
        }
        tracker->mapper.mapInfo.mapInitialized = true;
        tracker->mapper.mapInfo.keyFrameCount = 3;
        tracker->frameCounters.kltInliersInitialized.fill(30);
        std::fill(tracker->coverageMap.data,
                  tracker->coverageMap.data + static_cast<std::size_t>(tracker->coverageMap.stride) *
                                                  static_cast<std::size_t>(tracker->coverageMap.height),
                  2);
        const std::int64_t beforePrepare = allocationCount.load();
        tracker->prepareForNextFrame(unusedMask);
        if (timed && timesPrepare) {
            state.PauseTiming();
            allocations += allocationCount.load() - beforePrepare;
        }
    };
    for (int warm = 0; warm < kPathFrames; ++warm) {
        step(false);
    }
    lost = 0;
    for (auto _ : state) {
        state.PauseTiming();
        step(true);
        state.ResumeTiming();
    }
    const double iterations = state.iterations() > 0 ? static_cast<double>(state.iterations()) : 1.0;
    state.counters["allocs/iter"] = static_cast<double>(allocations) / iterations;
    state.counters["lost"] = lost;
    state.SetLabel(timesPrepare ? "prepareForNextFrame" : "run");
}
BENCHMARK(BM_SlamTrackerFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The sideways slide of the instant end-to-end test, prepared once.
struct SlideScene {
    SlideScene() {
        const int count = ovrix::bench::isSmokeRun() ? 25 : 90;
        for (int k = 0; k <= count; ++k) {
            frames.push_back(plane.frameAt(truthAt(k), k));
        }
    }

    static TooN::SE3<float> truthAt(int k) {
        return keldra::test::cameraAt(TooN::makeVector(0.0075f * static_cast<float>(k), 0.0f, 0.0f));
    }

    const TexturedPlane plane;
    std::vector<KeyFrame> frames;
};

SlideScene& slideScene() {
    static SlideScene scene;
    return scene;
}

double medianOf(std::vector<double> values) {
    if (values.empty()) {
        return 0.0;
    }
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

double meanOf(const std::vector<double>& values) {
    return values.empty() ? 0.0 : std::accumulate(values.begin(), values.end(), 0.0) / static_cast<double>(values.size());
}

// Argument: 0 the mapper inline, 1 on the pool. Each iteration starts again on the first frame.
void BM_SlamTrackerInstantSlide(benchmark::State& state) {
    constexpr std::size_t kColdFrames = 10;
    const bool onPool = state.range(0) != 0;
    SlideScene& scene = slideScene();
    const keldra::Layer<unsigned char> unusedMask;
    std::vector<double> micros;
    std::vector<double> allocations;
    std::vector<double> ownAllocations;
    double quietMost = 0.0;
    int lost = 0;
    // Built and dropped while the timing is paused.
    std::unique_ptr<SlamDescriptorTracker> tracker;
    std::unique_ptr<keldra::Map> map;
    for (auto _ : state) {
        state.PauseTiming();
        tracker.reset();
        map.reset();
        for (const KeyFrame& frame : scene.frames) {
            for (const auto& feature : frame->featurePoints) {
                feature->isExcluded = false;
            }
        }
        keldra::InstantInitializer initializer(1, "");
        initializer.initialize();
        float orientation[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 2, 0, 0, 0, 1};
        initializer.updateOrientation(orientation);
        initializer.process(scene.frames.front());
        map = std::make_unique<keldra::Map>();
        tracker = std::make_unique<SlamDescriptorTracker>(keldra::TrackerType::InitializedMap, 1, *map, !onPool, true,
                                                          false, TrackMode::Instant, 6, false);
        tracker->initTracking(keldra::test::pinholeCamera(), initializer.getResult());
        std::size_t keyFrames = 1;
        state.ResumeTiming();
        for (std::size_t k = 1; k < scene.frames.size(); ++k) {
            keldra::MultiFrame frames = keldra::test::multiFrameOf(scene.frames[k]);
            const auto start = std::chrono::steady_clock::now();
            const std::int64_t before = allocationCount.load();
            const std::int64_t ownBefore = ovrix::bench::threadAllocationCount;
            lost += tracker->run(frames) ? 0 : 1;
            tracker->prepareForNextFrame(unusedMask);
            const std::int64_t made = allocationCount.load() - before;
            const std::int64_t ownMade = ovrix::bench::threadAllocationCount - ownBefore;
            const auto end = std::chrono::steady_clock::now();
            const std::size_t nowKeyFrames = keldra::MapReader(*map).getKeyFrames().size();
            if (k > kColdFrames) {
                micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
                allocations.push_back(static_cast<double>(made));
                ownAllocations.push_back(static_cast<double>(ownMade));
                if (nowKeyFrames == keyFrames) {
                    quietMost = std::max(quietMost, static_cast<double>(made));
                }
            }
            keyFrames = nowKeyFrames;
        }
    }
    tracker.reset();
    map.reset();
    state.counters["median us/frame"] = medianOf(micros);
    state.counters["mean us/frame"] = meanOf(micros);
    state.counters["median allocs/frame"] = medianOf(allocations);
    state.counters["mean allocs/frame"] = meanOf(allocations);
    if (onPool) {
        state.counters["tracker thread median allocs/frame"] = medianOf(ownAllocations);
        state.counters["tracker thread mean allocs/frame"] = meanOf(ownAllocations);
    } else {
        // On the pool a keyframe's insertion runs during later frames.
        state.counters["most allocs, no keyframe"] = quietMost;
    }
    state.counters["lost"] = lost;
    state.SetLabel(onPool ? "mapper on the pool" : "mapper inline");
}
BENCHMARK(BM_SlamTrackerInstantSlide)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(ovrix::bench::fixedIterations(3))
    ->Unit(benchmark::kMillisecond);

// 300 points of the plane z = 2 seen by the camera at the origin, found with 0.3 px of noise.
struct PoseScene {
    PoseScene() : keyFrame(keldra::test::kltKeyFrame(keldra::test::renderPlane(TooN::SE3<float>(), 2.0f, texture))) {
        std::mt19937 random(11);
        std::uniform_real_distribution<float> across(40.0f, 600.0f);
        std::uniform_real_distribution<float> down(40.0f, 440.0f);
        std::normal_distribution<float> noise(0.0f, 0.3f);
        const keldra::CameraModel_<float> camera = keldra::test::pinholeCamera();
        for (int i = 0; i < 300; ++i) {
            const float u = across(random);
            const float v = down(random);
            auto point = tracked.add(keldra::test::pointAtPixel(camera, TooN::SE3<float>(), u, v, 2.0f), i % 2);
            const float du = noise(random);
            const float dv = noise(random);
            point->pixFound = TooN::makeVector(u + du, v + dv);
        }
    }

    keldra::test::SmoothTexture texture{2, 5.0f};
    KeyFrame keyFrame;
    keldra::test::TrackedPoints tracked;
    const TooN::SE3<float> start =
        keldra::test::cameraAt(TooN::makeVector(0.02f, -0.01f, 0.01f), TooN::makeVector(0.01f, 0.0f, 0.005f));
};

void BM_CalculatePose(benchmark::State& state) {
    PoseScene scene;
    keldra::Map map;
    auto tracker = keldra::test::trackerOver(map, TrackMode::Instant, false);
    SlamDescriptorTracker::PointList& points = scene.tracked.points;
    bool accepted = false;
    const auto ours = [&] {
        for (const auto& point : points) {
            point->found = true;
        }
        TooN::SE3<float> pose = scene.start;
        accepted = tracker->calculatePose(points, scene.keyFrame, pose, false, nullptr);
        benchmark::DoNotOptimize(pose);
    };
#ifdef OVRIX_HAVE_OPENCV
    std::vector<cv::Point3f> world;
    std::vector<cv::Point2f> image;
    for (const auto& point : points) {
        world.emplace_back(point->worldPos[0], point->worldPos[1], point->worldPos[2]);
        image.emplace_back(point->pixFound[0], point->pixFound[1]);
    }
    const cv::Matx33d K(500, 0, 320, 0, 500, 240, 0, 0, 1);
    const TooN::Vector<3, float> r0 = scene.start.get_rotation().ln();
    const TooN::Vector<3, float> t0 = scene.start.get_translation();
    cv::Mat rvec(3, 1, CV_64F);
    cv::Mat tvec(3, 1, CV_64F);
    const auto theirs = [&] {
        for (int i = 0; i < 3; ++i) {
            rvec.at<double>(i) = static_cast<double>(r0[i]);
            tvec.at<double>(i) = static_cast<double>(t0[i]);
        }
        cv::solvePnPRefineLM(world, image, K, cv::noArray(), rvec, tvec);
        benchmark::DoNotOptimize(tvec.data);
    };
    ovrix::bench::runSideBySide(state, "OpenCV", ours, theirs);
#else
    runTimed(state, "calculate pose", Side::Ours, ours);
#endif
    state.counters["accepted"] = accepted ? 1 : 0;
}
#ifdef OVRIX_HAVE_OPENCV
BENCHMARK(BM_CalculatePose)->UseManualTime()->Unit(benchmark::kMicrosecond);
#else
BENCHMARK(BM_CalculatePose)->Unit(benchmark::kMicrosecond);
#endif

void BM_UpdateTargetState(benchmark::State& state) {
    keldra::Map map;
    auto tracker = keldra::test::trackerOver(map, TrackMode::ObjectMap, false);
    tracker->active = true;
    tracker->pose = keldra::test::cameraAt(TooN::makeVector(0.1f, 0.2f, -1.0f), TooN::makeVector(0.1f, 0.0f, 0.2f));
    KeyFrame keyFrame;
    keyFrame.setCameraModel(keldra::test::pinholeCamera());
    runTimed(state, "target state", Side::Ours, [&] { tracker->updateTargetState(keyFrame); });
}
BENCHMARK(BM_UpdateTargetState);

void BM_UpdateInternalStats(benchmark::State& state) {
    keldra::test::SceneMap scene;
    scene.addKeyFrame(TooN::SE3<float>());
    keldra::test::TrackedPoints points;
    auto tracker = keldra::test::trackerOver(scene.map, TrackMode::Instant, true);
    tracker->active = true;
    tracker->justInitialized = false;
    for (int i = 0; i < 500; ++i) {
        auto point = points.add(TooN::makeVector(0.0f, 0.0f, 1.0f), i % 4);
        point->found = i % 3 != 0;
        point->pixFound = TooN::makeVector(static_cast<float>(i), 1.0f);
        tracker->trackedPoints.push_back(point);
    }
    keldra::InternalStats stats;
    stats.frameData.emplace_back();
    runTimed(state, "statistics", Side::Ours, [&] {
        // One record per frame, as the engine's new frame entry would hold.
        stats.frameData.back().targets3d.clear();
        tracker->updateInternalStats(stats);
    });
}
BENCHMARK(BM_UpdateInternalStats)->Unit(benchmark::kMicrosecond);

}  // namespace
