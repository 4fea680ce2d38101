// The external-pose tracker per frame and its statistics pass:
// - run with one and with two cameras (640 x 480, 300 feature points each, external poses):
//   "between insertions", while another keyframe task holds the mapping worker so that the
//   mapper refuses the step (what most frames meet, an insertion taking longer than a frame), and
//   "offering", where every step hands its keyframes to a synchronous mapper whose insertion is
//   switched off (the cost of the request itself: the mapper copies the set into its task);
// - updateInternalStats over a map of 10,000 points in front of the tracker's keyframe, beside
//   OpenCV's projectPoints of the same points (OpenCV only projects: no depth or image test, no
//   map lock, no records).
// Figures: time and heap allocations per frame.
#include "bench/support/Comparison.h"
#include "engine/diagnostics/InternalStats.h"
#include "engine/diagnostics/StatsFrameDataEntry.h"
#include "engine/diagnostics/StatsTargetStats3d.h"
#include "engine/image_tracking/InitResult.h"
#include "engine/image_tracking/MultiFrame.h"
#include "engine/map/Map.h"
#include "engine/map/MapWriter.h"
#include "engine/slam_tracking/ExtPoseTracker.h"
#include "tests/engine/mapping/support/HeldMappingWorker.h"
#include "tests/engine/slam_tracking/support/ExtPoseFrames.h"
#include "tests/engine/support/DrawnVector.h"

#include <benchmark/benchmark.h>

#ifdef OVRIX_HAVE_OPENCV
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#endif

#include <random>
#include <string>
#include <vector>

namespace {

using keldra::ExtPoseTracker;
using keldra::KeyFrame;
using keldra::MultiFrame;
using ovrix::bench::runTimed;
using ovrix::bench::Side;

constexpr int kStatisticsPoints = 10000;

// An active tracker over its own map and one step of `cameras` posed keyframes.
struct RunScene {
    RunScene(int cameras, bool synchronous) : tracker(keldra::TrackerType::ExternalPose, 1, map, synchronous, 7) {
        keldra::InitResult result;
        result.initKind = 1;
        tracker.initTracking(keldra::test::extPoseCamera(), result);
        for (int c = 0; c < cameras; ++c) {
            const TooN::SE3<float> pose =
                keldra::test::turnedPose(0.1f * static_cast<float>(c + 1), TooN::makeVector(0.2f * static_cast<float>(c), 0.0f, 1.0f));
            frames.keyFrames.push_back(keldra::test::posedFrame(300, &pose, true, 1000 * c));
        }
        frames.keyFramesPrepared = true;
    }

    keldra::Map map;
    ExtPoseTracker tracker;
    MultiFrame frames;
};

// Argument: the number of cameras.
void BM_RunBetweenInsertions(benchmark::State& state) {
    const int cameras = static_cast<int>(state.range(0));
    RunScene scene(cameras, false);
    keldra::test::HeldMappingWorker held(keldra::EPTrevalo::kAddKeyframeTaskType);
    runTimed(state, "ext-pose run between insertions " + std::to_string(cameras), Side::Ours, [&] {
        benchmark::DoNotOptimize(scene.tracker.run(scene.frames));
    });
}

// Argument: the number of cameras.
void BM_RunOffering(benchmark::State& state) {
    const int cameras = static_cast<int>(state.range(0));
    RunScene scene(cameras, true);
    scene.tracker.mapper.useExternalPose = false;
    runTimed(state, "ext-pose run offering " + std::to_string(cameras), Side::Ours, [&] {
        benchmark::DoNotOptimize(scene.tracker.run(scene.frames));
    });
}

// 10,000 points 2 to 12 in front of the camera at the identity, most of them inside its image.
std::vector<TooN::Vector<3, float>> statisticsPoints() {
    std::mt19937 random(5);
    std::uniform_real_distribution<float> depth(2.0f, 12.0f);
    std::uniform_real_distribution<float> across(-0.7f, 0.7f);
    std::vector<TooN::Vector<3, float>> points;
    for (int i = 0; i < kStatisticsPoints; ++i) {
        const float z = depth(random);
        points.push_back(keldra::test::drawnVector({across(random) * z, across(random) * z, z}));
    }
    return points;
}

void BM_ExtPoseTrackerStats(benchmark::State& state) {
    RunScene scene(1, true);
    scene.tracker.keyFrame = keldra::test::posedFrame(300, nullptr);
    std::vector<keldra::MapPoint> points;
    for (const TooN::Vector<3, float>& position : statisticsPoints()) {
        keldra::MapPoint point;
        point.setWorldPos(position);
        points.push_back(point);
    }
    keldra::MapWriter(scene.map).addPoints(points);
    keldra::InternalStats stats;
    stats.frameData.resize(1);
    runTimed(state, "ext-pose statistics", Side::Ours, [&] {
        stats.frameData.back().targets3d.clear();
        scene.tracker.updateInternalStats(stats);
    });
    state.counters["reported"] =
        static_cast<double>(keldra::InternalStats::TargetStats::_trackPoints[scene.tracker.trackerName + "7"].size());
}

#ifdef OVRIX_HAVE_OPENCV
void BM_OpenCv_ProjectPoints(benchmark::State& state) {
    std::vector<cv::Point3f> points;
    for (const TooN::Vector<3, float>& p : statisticsPoints()) {
        points.emplace_back(p[0], p[1], p[2]);
    }
    const cv::Matx33d camera(500.0, 0.0, 320.0, 0.0, 500.0, 240.0, 0.0, 0.0, 1.0);
    const cv::Vec3d rotation(0.0, 0.0, 0.0);
    const cv::Vec3d translation(0.0, 0.0, 0.0);
    std::vector<cv::Point2f> pixels;
    runTimed(state, "ext-pose statistics", Side::OpenCv, [&] {
        cv::projectPoints(points, rotation, translation, camera, cv::noArray(), pixels);
        benchmark::DoNotOptimize(pixels.data());
    });
}
#endif

}  // namespace

BENCHMARK(BM_RunBetweenInsertions)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RunOffering)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
// OpenCV's side after ours: it reports the ratio.
BENCHMARK(BM_ExtPoseTrackerStats)->Unit(benchmark::kMicrosecond);
#ifdef OVRIX_HAVE_OPENCV
BENCHMARK(BM_OpenCv_ProjectPoints)->Unit(benchmark::kMicrosecond);
#else
BENCHMARK(ovrix::bench::skipOpenCv)->Name("BM_OpenCv_ProjectPoints");
#endif
