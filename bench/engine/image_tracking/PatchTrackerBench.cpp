// The image tracker's per-frame work on synthetic 640 x 480 sequences of a textured planar target
// (256 x 192, template refinement on) and a cylinder label (256 x 128 around a cylinder): one
// frame is the tracker manager's round, run, then the tracking mask, the load adaptation and
// prepareForNextFrame. A planar frame includes the check of its output pose against the frame.
// The sequence is periodic (30 frames, up to 2 degrees and 0.01 units of motion a frame) and
// runs once before the timing, so the tracker is warm. Counters: "allocs/iter" (heap allocations
// per frame), "active" (share of timed frames tracked), "error px" (the largest probe-point error
// of the last frame against the truth).
//
// BM_PatchTrackerPoseCheck: the final-pose check of one pose of that sequence (judgePoseAt,
// changing nothing a later alignment reads): on the frame as it is, and with a block of noise over
// the left third of the target, whose cells the check searches at shifts before it takes them
// for an occluder. Counters: the cells that agree, count against the pose and are occluded.
//
// BM_RecognisedPoseCheck: the recognizer service's judgement of a recognised pose, warm (the
// model's template built and the frame size seen): the tracker's alignment from a pose 2 pixels
// off and the check of the aligned pose, on the sequence's frame.
//
// BM_PatchTrackerRenderedSequence: accuracy, not time: the rendered sequences of the tests
// (graf1 and the box over a photographed background through tilt, roll, a fast pan, a hand and
// exposure changes until it leaves; the dotted board), run once. Counters: the median and 95th
// percentile corner error (pixels) of the frames that show the whole target, the frames tracked
// while more than 5 (board: 2) pixels off at the corners in view, and the frames after the
// target left the view before it was reported lost. Not run under the sanitizers: the tests run
// the same sequences there.
//
// BM_TrackingPointSelection: the point manager's part of a frame for a 500-keypoint target:
// projecting every point, then the coarse (40) and the fine (90) selection.
#include "bench/support/Comparison.h"
#include "engine/image_tracking/InitResult.h"
#include "engine/image_tracking/MultiFrame.h"
#include "engine/image_tracking/PatchTracker.h"
#include "engine/image_tracking/RecognisedPoseCheck.h"
#include "engine/image_tracking/TemplateOptimizer.h"
#include "engine/image_tracking/TrackingPointManager.h"
#include "engine/tracking_point/TrackingPoint.h"
#include "tests/engine/image_tracking/support/PatchTrackerScene.h"
#include "tests/engine/image_tracking/support/Photograph.h"
#include "tests/engine/image_tracking/support/RenderedSequence.h"
#include "tests/engine/image_tracking/support/SyntheticTargetSequence.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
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

// Argument: 0 the frame as it is, 1 a third of the target covered.
void BM_PatchTrackerPoseCheck(benchmark::State& state) {
    const bool covered = state.range(0) != 0;
    const keldra::test::SyntheticSequence& s = sequence(false);
    keldra::TemplateOptimizer optimizer;
    keldra::Model2d model = s.target.model;
    optimizer.initialize(model, s.poses[0], true);
    const TooN::SE3<float>& pose = s.poses[3];
    KeyFrame frame = s.frames[3];
    if (covered) {
        // Its own copy of the frame, a third of the target's extent under noise blocks.
        keldra::Image<unsigned char> image = frame.getLevel(0).image;
        keldra::Image<unsigned char> copy(image.width, image.height, image.data, keldra::FrameColorSpace::Grey);
        const keldra::PlanarMatrix H =
            PatchTracker::targetToFrameHomography(frame->cameraModel, pose, model->width, model->height);
        keldra::PlanarPoint left;
        keldra::PlanarPoint right;
        keldra::transformPoint(H, TooN::makeVector(0.0f, 0.5f * static_cast<float>(model->height)), left);
        keldra::transformPoint(H, TooN::makeVector(static_cast<float>(model->width), 0.5f * static_cast<float>(model->height)), right);
        const int end = static_cast<int>(left[0] + (right[0] - left[0]) / 3.0f);
        for (int y = 0; y < copy.height; ++y) {
            for (int x = std::max(0, static_cast<int>(left[0]) - 4); x < end && x < copy.width; ++x) {
                *copy.ptr(x, y) = static_cast<unsigned char>(((x / 6) * 7919 + (y / 6) * 104729) * 2654435761u >> 24);
            }
        }
        frame = keldra::test::preparedFrame(copy);
    }
    const float area = static_cast<float>(model->width * model->height) * 2.5f;
    keldra::TemplateOptimizer::PoseJudgement judged;
    runTimed(state, covered ? "pose check, a third covered" : "pose check", Side::Ours,
             [&] { judged = optimizer.judgePoseAt(frame, pose, area, -1); });
    state.counters["agree"] = judged.agreeing;
    state.counters["against"] = judged.misaligned;
    state.counters["occluded"] = judged.occluded;
    state.counters["holds"] = judged.holds ? 1 : 0;
}
BENCHMARK(BM_PatchTrackerPoseCheck)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_RecognisedPoseCheck(benchmark::State& state) {
    const keldra::test::SyntheticSequence& s = sequence(false);
    keldra::RecognisedPoseCheck check;
    const keldra::Model2d& model = s.target.model;
    const KeyFrame& frame = s.frames[3];
    // About 2 pixels off at the target's corners.
    const TooN::SE3<float> recognised = TooN::SE3<float>(TooN::makeVector(0.002f, -0.001f, 0.0f, 0.0f, 0.002f, 0.0f)) * s.poses[3];
    TooN::SE3<float> pose = recognised;
    bool holds = false;
    runTimed(state, "recognised pose check", Side::Ours, [&] {
        pose = recognised;
        holds = check.holds(frame, model, pose);
    });
    state.counters["holds"] = holds ? 1 : 0;
    state.counters["error px"] = s.target.probeError(pose, s.poses[3]);
    state.counters["error before px"] = s.target.probeError(recognised, s.poses[3]);
}
BENCHMARK(BM_RecognisedPoseCheck)->Unit(benchmark::kMicrosecond);

// Argument: 0 graf1, 1 the box, 2 the dotted board.
void BM_PatchTrackerRenderedSequence(benchmark::State& state) {
    using namespace keldra::test;
    const int which = static_cast<int>(state.range(0));
    const keldra::Image<unsigned char> background = photographCrop("home.jpg", 0, 0, 512, 384);
    const DottedBoard board;
    const keldra::Image<unsigned char> target = which == 0   ? graffitiTarget()
                                                : which == 1 ? photographCrop("box.png", 2, 1, 320, 220)
                                                             : board.image;
    if (target.width == 0 || background.width == 0) {
        state.SkipWithError("graf1.png, box.png or home.jpg: not found; install opencv-doc for the photographs");
        return;
    }
    const SequenceRenderer renderer(target, which == 2 ? keldra::Image<unsigned char>() : background);
    const std::vector<ShotFrame> shots = which == 2 ? boardPath(300) : texturedPath();
    const keldra::Model2d model = which == 2 ? board.model : pictureModel(target);
    const float limit = which == 2 ? 2.0f : 5.0f;
    SequenceResult result;
    for (auto _ : state) {
        result = runSequence(renderer, model, shots, which == 2);
    }
    std::vector<float> errors;
    int off = 0;
    int left = -1;
    int lost = -1;
    for (std::size_t i = 0; i < shots.size(); ++i) {
        if (result.whole[i] && result.tracked[i]) {
            errors.push_back(result.error[i]);
        }
        off += result.tracked[i] && result.error[i] > limit ? 1 : 0;
        if (left < 0 && !result.partly[i]) {
            left = static_cast<int>(i);
        }
        if (lost < 0 && !result.tracked[i]) {
            lost = static_cast<int>(i);
        }
    }
    state.counters["median px"] = quantile(errors, 0.5f);
    state.counters["p95 px"] = quantile(errors, 0.95f);
    state.counters["tracked off"] = off;
    state.counters["lost after leaving"] = left >= 0 && lost >= 0 ? lost - left : 0;
}
BENCHMARK(BM_PatchTrackerRenderedSequence)->Arg(0)->Arg(1)->Arg(2)->Iterations(1)->Unit(benchmark::kMillisecond);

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
