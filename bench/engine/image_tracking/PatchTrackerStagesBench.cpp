// Stages of the image tracker's frame, each on the synthetic 640 x 480 targets:
// - BM_CylinderWarpAndPatches: the cylinder label rendered into the warp pyramid at the frame's
//   pose, then the patches of 150 fine points cut from it ("kept": points with a usable patch);
// - BM_TargetOffset: the planar target's shift between two frames 12 pixels apart, measured on
//   level 3 from at most 84 samples; beside it, OpenCV's phase correlation of the two level-3
//   images (a dense estimate of the same shift);
// - BM_TemplateRefinement: the template alignment and smoothing of a frame of the planar (0) and
//   the cylinder (1) sequence from a point pose near the truth;
// - BM_PatchSearch: the correlation search of 150 coarse (levels 2 and 3) or 90 fine points (levels
//   1 and 2) of the planar target within radius 5 of their predictions; beside it, OpenCV's
//   matchTemplate (normalised correlation coefficient) and minMaxLoc over the same windows.
// Every benchmark reports "allocs/iter", heap allocations per call once warm.
#include "bench/support/Comparison.h"
#include "engine/image_tracking/PatchTracker.h"
#include "engine/tracking_point/TrackingPoint.h"
#include "tests/engine/image_tracking/support/PatchTrackerScene.h"
#include "tests/engine/image_tracking/support/SyntheticTargetSequence.h"

#include <benchmark/benchmark.h>

#ifdef OVRIX_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

using keldra::PatchTracker;
using keldra::TrackingPoint;
using keldra::test::SyntheticTarget;
using ovrix::bench::runTimed;
using ovrix::bench::Side;
using StagePose = TooN::SE3<float>;

std::unique_ptr<PatchTracker> stageTracker(const SyntheticTarget& target, const StagePose& pose) {
    auto tracker = keldra::test::makePatchTracker(keldra::ImageTrackerConfiguration(false, target.cylinder));
    keldra::test::startTracking(*tracker, target.model, pose);
    return tracker;
}

void BM_CylinderWarpAndPatches(benchmark::State& state) {
    const SyntheticTarget target(true);
    const StagePose pose = target.poseAt(3, 30);
    const std::unique_ptr<PatchTracker> tracker = stageTracker(target, pose);
    keldra::KeyFrame frame = target.frameAt(pose);
    tracker->currentFrame = frame;
    StagePose predicted = pose;
    tracker->prepareTracking(frame, predicted);
    const std::vector<TrackingPoint*> selected = tracker->trackingPointManager.getFineTrackingPoints(frame, 150);
    std::vector<TrackingPoint*> points;
    points.reserve(selected.size());
    const int patchSize = tracker->configuration.PATCH_SIZE_COARSE;
    runTimed(state, "cylinder warp and patches", Side::Ours, [&] {
        tracker->createWarpPyramidAndMask(tracker->warpPyramid, tracker->warpMaskPyramid, frame->cameraModel);
        points.assign(selected.begin(), selected.end());
        tracker->extractCylinderPatchesFromPyramid(points, patchSize, tracker->patchBuffers[0], tracker->warpPyramid,
                                                   tracker->warpMaskPyramid, -1, false);
        benchmark::DoNotOptimize(points.data());
    });
    state.counters["points"] = static_cast<double>(selected.size());
    state.counters["kept"] = static_cast<double>(points.size());
}
BENCHMARK(BM_CylinderWarpAndPatches)->Unit(benchmark::kMicrosecond);

// The planar target 1.95 units away, and the frame after it moved 12 pixels right and down.
struct OffsetScene {
    OffsetScene() : target(false) {
        const StagePose aligned(TooN::SO3<float>(), TooN::makeVector(-1.0f / 64.0f, -1.0f / 64.0f, 0.953125f));
        const StagePose moved(aligned.get_rotation(),
                              aligned.get_translation() + TooN::makeVector(12.0f, 12.0f, 0.0f) * (1.953125f / 500.0f));
        tracker = stageTracker(target, aligned);
        tracker->previousFrame = target.frameAt(aligned);
        tracker->currentFrame = target.frameAt(moved);
        tracker->previousPose = aligned;
        tracker->pose = aligned;
        tracker->getTargetSizeInFrame();
        for (std::unique_ptr<TrackingPoint>& point : points) {
            point = std::make_unique<TrackingPoint>();
            tracker->coarsePoints.push_back(point.get());
        }
    }

    SyntheticTarget target;
    std::unique_ptr<PatchTracker> tracker;
    std::unique_ptr<TrackingPoint> points[40];
};

void BM_TargetOffset(benchmark::State& state) {
    OffsetScene scene;
    runTimed(state, "target offset", Side::Ours, [&] {
        for (std::unique_ptr<TrackingPoint>& point : scene.points) {
            point->pixProjected = TooN::makeVector(300.0f, 200.0f);
        }
        scene.tracker->calculateTargetOffset();
        benchmark::DoNotOptimize(scene.points[0]->pixProjected);
    });
    state.counters["samples"] = static_cast<double>(scene.tracker->offsetSamples.size());
    state.counters["shift x"] = scene.points[0]->pixProjected[0] - 300.0f;
}
BENCHMARK(BM_TargetOffset)->Unit(benchmark::kMicrosecond);

#ifdef OVRIX_HAVE_OPENCV
void BM_OpenCv_TargetOffset(benchmark::State& state) {
    OffsetScene scene;
    const keldra::Image<unsigned char>& previous = scene.tracker->previousFrame.getLevel(3).image;
    const keldra::Image<unsigned char>& current = scene.tracker->currentFrame.getLevel(3).image;
    const cv::Mat previous8(previous.height, previous.width, CV_8UC1, previous.data);
    const cv::Mat current8(current.height, current.width, CV_8UC1, current.data);
    cv::Mat a;
    cv::Mat b;
    cv::Point2d shift;
    runTimed(state, "target offset", Side::OpenCv, [&] {
        previous8.convertTo(a, CV_64F);
        current8.convertTo(b, CV_64F);
        shift = cv::phaseCorrelate(a, b);
        benchmark::DoNotOptimize(shift);
    });
    state.counters["shift x"] = shift.x * 8.0;
}
BENCHMARK(BM_OpenCv_TargetOffset)->Unit(benchmark::kMicrosecond);
#else
BENCHMARK(ovrix::bench::skipOpenCv)->Name("BM_OpenCv_TargetOffset");
#endif

// Argument: 0 planar, 1 cylinder. The frames of a period in turn, each from the true pose moved
// by about a pixel, as the point passes leave it.
void BM_TemplateRefinement(benchmark::State& state) {
    constexpr int kFrames = 8;
    const bool cylinder = state.range(0) != 0;
    const SyntheticTarget target(cylinder);
    std::vector<StagePose> truths;
    std::vector<keldra::KeyFrame> frames;
    for (int i = 0; i < kFrames; ++i) {
        truths.push_back(target.poseAt(i, kFrames));
        frames.push_back(target.frameAt(truths.back()));
    }
    const std::unique_ptr<PatchTracker> tracker = stageTracker(target, truths[0]);
    const StagePose nudge(TooN::makeVector(0.002f, -0.001f, 0.0f, 0.001f, 0.0f, 0.0f));
    int index = 0;
    int locked = 0;
    runTimed(state, cylinder ? "template refinement, cylinder" : "template refinement, planar", Side::Ours, [&] {
        index = (index + 1) % kFrames;
        tracker->currentFrame = frames[static_cast<std::size_t>(index)];
        tracker->pose = nudge * truths[static_cast<std::size_t>(index)];
        tracker->pointPose = tracker->pose;
        tracker->fineTrackingGood = true;
        tracker->getTargetSizeInFrame();
        tracker->estimatePoseTemplateAndSmoothing(tracker->currentFrame);
        tracker->frameRegion.clear();
        locked += tracker->templateLost ? 0 : 1;
    });
    state.counters["locked"] = static_cast<double>(locked) / static_cast<double>(state.iterations() + 3);
}
BENCHMARK(BM_TemplateRefinement)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The planar target's patches of `count` coarse or fine points, warped at a pose a pixel off
// the frame's, and the search windows ours clips them to.
struct SearchScene {
    SearchScene(int count, bool coarse) : target(false) {
        const StagePose truth = target.poseAt(3, 30);
        tracker = stageTracker(target, truth);
        frame = target.frameAt(truth);
        tracker->currentFrame = frame;
        StagePose predicted = StagePose(TooN::makeVector(0.002f, 0.001f, 0.0f, 0.0f, 0.0f, 0.001f)) * truth;
        tracker->prepareTracking(frame, predicted);
        tracker->justInitialized = false;
        tracker->framesSinceSetup = 20;
        if (coarse) {
            tracker->trackingPointManager.getCoarseTrackingPoints(frame, count, false, points);
        } else {
            tracker->trackingPointManager.getFineTrackingPoints(frame, count, points);
        }
        tracker->extractPatches(points, frame->cameraModel, true, 8, tracker->patchBuffers[1], false);
    }

    SyntheticTarget target;
    std::unique_ptr<PatchTracker> tracker;
    keldra::KeyFrame frame;
    std::vector<TrackingPoint*> points;
};

std::string searchLabel(const benchmark::State& state) {
    return "patch search " + std::to_string(state.range(0)) + (state.range(1) != 0 ? " coarse" : " fine");
}

// Arguments: points, 1 coarse or 0 fine.
void BM_PatchSearch(benchmark::State& state) {
    SearchScene scene(static_cast<int>(state.range(0)), state.range(1) != 0);
    float meanScore = 0.0f;
    runTimed(state, searchLabel(state), Side::Ours, [&] {
        scene.tracker->calcFlowWithPatches(scene.points, TooN::makeVector(8.0f, 8.0f), TooN::makeVector(5.0f, 5.0f),
                                           meanScore, scene.tracker->patchBuffers[1], false, state.range(1) != 0, -1);
        benchmark::DoNotOptimize(meanScore);
    });
    int found = 0;
    for (const TrackingPoint* point : scene.points) {
        found += point->found ? 1 : 0;
    }
    state.counters["points"] = static_cast<double>(scene.points.size());
    state.counters["found"] = found;
}
BENCHMARK(BM_PatchSearch)->Args({150, 1})->Args({90, 0})->Unit(benchmark::kMicrosecond);

#ifdef OVRIX_HAVE_OPENCV
// The same windows as ours (18 x 18 around the prediction on the point's level, clipped to the
// image), each searched with its point's patch.
void BM_OpenCv_PatchSearch(benchmark::State& state) {
    SearchScene scene(static_cast<int>(state.range(0)), state.range(1) != 0);
    struct Window {
        cv::Mat image;
        cv::Mat patch;
    };
    std::vector<Window> windows;
    for (std::size_t i = 0; i < scene.points.size(); ++i) {
        const TrackingPoint& point = *scene.points[i];
        const int level = std::min(point.sceneLevel.load(), 3);
        const keldra::Image<unsigned char>& image = scene.frame.getLevel(level).image;
        const TooN::Vector<2, float>& scale = scene.frame.getLevel(level).getScaleFactors();
        const int fx = static_cast<int>(std::floor(point.pixProjected[0] / scale[0]));
        const int fy = static_cast<int>(std::floor(point.pixProjected[1] / scale[1]));
        const cv::Rect window = cv::Rect(fx - 9, fy - 9, 18, 18) & cv::Rect(0, 0, image.width, image.height);
        if (window.width < 8 || window.height < 8) {
            continue;
        }
        const cv::Mat level8(image.height, image.width, CV_8UC1, image.data);
        windows.push_back({level8(window), cv::Mat(8, 8, CV_8UC1, scene.tracker->patchBuffers[1][i].data()).clone()});
    }
    cv::Mat scores;
    double best = 0.0;
    runTimed(state, searchLabel(state), Side::OpenCv, [&] {
        for (const Window& window : windows) {
            cv::matchTemplate(window.image, window.patch, scores, cv::TM_CCOEFF_NORMED);
            cv::minMaxLoc(scores, nullptr, &best);
        }
        benchmark::DoNotOptimize(best);
    });
    state.counters["windows"] = static_cast<double>(windows.size());
}
BENCHMARK(BM_OpenCv_PatchSearch)->Args({150, 1})->Args({90, 0})->Unit(benchmark::kMicrosecond);
#else
BENCHMARK(ovrix::bench::skipOpenCv)->Name("BM_OpenCv_PatchSearch");
#endif

}  // namespace
