// The image tracker's per-frame work on synthetic 640 x 480 sequences of a textured planar target
// (256 x 192, template refinement on) and a cylinder label (256 x 128 around a cylinder): one
// frame is the tracker manager's round, run, then the tracking mask, the load adaptation and
// prepareForNextFrame. The sequence is periodic (30 frames, up to 2 degrees and 0.01 units of
// motion a frame) and runs once before the timing, so the tracker is warm. Counters:
// "allocs/iter" (heap allocations per frame), "active" (share of timed frames tracked), "error px"
// (the largest probe-point error of the last frame against the truth).
//
// BM_TrackingPointSelection: the point manager's part of a frame for a 500-keypoint target:
// projecting every point, then the coarse (40) and the fine (90) selection.
#include "bench/support/Comparison.h"
#include "engine/image_tracking/InitResult.h"
#include "engine/image_tracking/MultiFrame.h"
#include "engine/image_tracking/PatchTracker.h"
#include "engine/image_tracking/TrackingPointManager.h"
#include "engine/tracking_point/TrackingPoint.h"
#include "tests/engine/image_tracking/support/PatchTrackerScene.h"
#include "tests/engine/image_tracking/support/SyntheticTargetSequence.h"

#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

namespace {

using keldra::KeyFrame;
using keldra::PatchTracker;
using ovrix::bench::runTimed;
using ovrix::bench::Side;

constexpr int kPeriod = 30;

const keldra::test::SyntheticSequence& sequence(bool cylinder) {
    static const keldra::test::SyntheticSequence planar(false, kPeriod);
    static const keldra::test::SyntheticSequence label(true, kPeriod);
    return cylinder ? label : planar;
}

// Argument: 0 planar, 1 cylinder.
void BM_PatchTrackerFrame(benchmark::State& state) {
    const bool cylinder = state.range(0) != 0;
    const keldra::test::SyntheticSequence& s = sequence(cylinder);
    PatchTracker tracker(keldra::TrackerType::ImageTarget, 1, "target_0", 0, 1,
                         keldra::ImageTrackerConfiguration(false, cylinder), {});
    keldra::InitResult start;
    start.targetModel = s.target.model;
    start.pose = s.poses[0];
    tracker.initTracking(keldra::test::trackerCamera(), start);

    keldra::MultiFrame frames;
    frames.keyFrames.push_back(s.frames[0]);
    keldra::Layer<unsigned char> mask(640, 480, nullptr, keldra::FrameColorSpace::Grey);
    int index = 0;
    int active = 0;
    const auto frame = [&] {
        index = (index + 1) % kPeriod;
        frames.keyFrames.front() = s.frames[static_cast<std::size_t>(index)];
        std::fill(mask.data, mask.data + 640 * 480, static_cast<unsigned char>(0));
        active += tracker.run(frames) ? 1 : 0;
        tracker.drawTrackingMask(frames.keyFrames.front()->cameraModel, mask, 1);
        tracker.setTrackingConfig(static_cast<float>(tracker.lastRunMilliseconds));
        tracker.prepareForNextFrame(mask);
    };
    for (int i = 0; i < kPeriod; ++i) {
        frame();
    }
    active = 0;
    runTimed(state, cylinder ? "tracker frame, cylinder" : "tracker frame, planar", Side::Ours, frame);
    state.counters["active"] = static_cast<double>(active) / static_cast<double>(state.iterations() + 3);
    state.counters["error px"] = s.target.probeError(tracker.pointPose, s.poses[static_cast<std::size_t>(index)]);
}
BENCHMARK(BM_PatchTrackerFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_TrackingPointSelection(benchmark::State& state) {
    constexpr int kWidth = 256;
    constexpr int kHeight = 192;
    std::mt19937 random(5);
    std::uniform_real_distribution<float> across(0.0f, kWidth);
    std::uniform_real_distribution<float> down(0.0f, kHeight);
    std::uniform_real_distribution<double> response(1.0, 50.0);
    std::vector<keldra::InterestPoint> keypoints;
    for (int i = 0; i < 500; ++i) {
        const float x = across(random);
        const float y = down(random);
        keypoints.push_back(keldra::test::keypointAt(x, y, kWidth, kHeight, i % 3, response(random)));
    }
    keldra::Model2d model = keldra::test::planarModel(kWidth, kHeight, keypoints);
    const KeyFrame keyFrame = keldra::test::keyFrameOf(keldra::test::trackerCamera());
    keldra::TrackingPointManager manager{keldra::ImageTrackerConfiguration(false, false)};
    manager.setupTracking(model);
    const TooN::SE3<float> pose(TooN::makeVector(0.02f, -0.01f, 0.3f, 0.1f, -0.05f, 0.02f));
    const keldra::PlanarMatrix homography =
        PatchTracker::targetToFrameHomography(keyFrame->cameraModel, pose, kWidth, kHeight);
    std::vector<keldra::TrackingPoint*> coarse;
    std::vector<keldra::TrackingPoint*> fine;
    runTimed(state, "point selection", Side::Ours, [&] {
        manager.startNewFrame(pose, homography, keyFrame);
        manager.getCoarseTrackingPoints(keyFrame, 40, false, coarse);
        manager.getFineTrackingPoints(keyFrame, 90, fine);
        benchmark::DoNotOptimize(fine.data());
    });
    state.counters["selected"] = static_cast<double>(coarse.size() + fine.size());
}
BENCHMARK(BM_TrackingPointSelection)->Unit(benchmark::kMicrosecond);

}  // namespace
