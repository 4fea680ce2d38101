#include "engine/image_tracking/RecognisedPoseCheck.h"

#include "engine/foundation/PlanarGeometry.h"
#include "engine/image_tracking/ImageTrackerConfiguration.h"
#include "engine/image_tracking/PatchTracker.h"
#include "engine/image_tracking/TargetType.h"

#include <algorithm>
#include <cmath>

namespace keldra {

namespace {

// Alignment runs from the recognised pose, each starting where the last ended with its trust
// region restarted, until one moves the pose no more.
constexpr int kAlignmentRuns = 8;

// The area of the target's outline in the frame at `pose`, square pixels of level 0.
float targetArea(const CameraModel_<float>& camera, const TooN::SE3<float>& pose, int width, int height) {
    const PatchTracker::Matrix3 homography = PatchTracker::targetToFrameHomography(camera, pose, width, height);
    const float w = static_cast<float>(width);
    const float h = static_cast<float>(height);
    const PlanarPoint corners[4] = {TooN::makeVector(0.0f, 0.0f), TooN::makeVector(w, 0.0f), TooN::makeVector(w, h),
                                    TooN::makeVector(0.0f, h)};
    PlanarPoint inFrame[4];
    for (int i = 0; i < 4; ++i) {
        transformPoint(homography, corners[i], inFrame[i]);
    }
    return polygonArea(inFrame, 4);
}

}  // namespace

TemplateOptimizer& RecognisedPoseCheck::optimizerOf(const Model2d& model) {
    ++_uses;
    for (Kept& kept : _kept) {
        if (kept.model.getSharedData() == model.getSharedData()) {
            kept.lastUse = _uses;
            return *kept.optimizer;
        }
    }
    if (_kept.size() < kKeptModels) {
        _kept.push_back(Kept{model, std::make_unique<TemplateOptimizer>(), 0});
    } else {
        // The least recently checked model's place, found by use count, never by address.
        auto oldest = std::min_element(_kept.begin(), _kept.end(),
                                       [](const Kept& a, const Kept& b) { return a.lastUse < b.lastUse; });
        oldest->model = model;
        oldest->optimizer = std::make_unique<TemplateOptimizer>();
        std::rotate(oldest, oldest + 1, _kept.end());
    }
    Kept& kept = _kept.back();
    kept.lastUse = _uses;
    // The template the tracker builds: the configuration in force decides whether a white
    // background around a target without a mask is transparent.
    Model2d target = model;
    kept.optimizer->initialize(target, TooN::SE3<float>(), ImageTrackerConfiguration(false, false).WHITE_AS_TRANSPARENT);
    return *kept.optimizer;
}

const KeyFrame& RecognisedPoseCheck::withHalfLevel(const KeyFrame& frame) {
    const Image<unsigned char>& level0 = frame.getLevel(0).image;
    const Image<unsigned char>& level1 = frame.getLevel(1).image;
    if (level1.width == level0.width / 2 && level1.height == level0.height / 2 && level1.width > 0) {
        return frame;
    }
    _frame.setCameraModel(frame->cameraModel);
    _frame.getLevel(0).image = level0;
    _frame.preparePyramid(SubSampling::Half);
    return _frame;
}

bool RecognisedPoseCheck::holds(const KeyFrame& frame, const Model2d& model, TooN::SE3<float>& pose) {
    lastJudgement = TemplateOptimizer::PoseJudgement();
    if (!frame.hasData() || !model.hasData() || model->targetType != static_cast<int>(TargetType::Planar) ||
        frame.getLevel(0).image.width <= 0) {
        return false;
    }
    if (model->targetImage.width <= 0 || model->targetImage.height <= 0) {
        // Nothing to judge by, as the tracker's own check has nothing without the target's image.
        return true;
    }
    const KeyFrame& judged = withHalfLevel(frame);
    TemplateOptimizer& optimizer = optimizerOf(model);
    optimizer.reset();
    optimizer.config = PatchTracker::alignmentSettings(true, false);
    // The area in pixels of the frame's level 0, whatever size its camera model was made for
    // (the intrinsics scale with the width).
    const CameraModel_<float>& camera = judged->cameraModel;
    const float ratio = camera.cameraWidth > 0 ? static_cast<float>(judged.getLevel(0).image.width) /
                                                     static_cast<float>(camera.cameraWidth)
                                               : 1.0f;
    const auto areaAt = [&](const TooN::SE3<float>& at) {
        return targetArea(camera, at, model->width, model->height) * ratio * ratio;
    };
    const float area = areaAt(pose);

    TooN::SE3<float> aligned = pose;
    bool ok = true;
    for (int run = 0; run < kAlignmentRuns && ok; ++run) {
        ok = optimizer.optimize(judged, aligned, area, -1);
        if (optimizer.acceptedSteps == 0) {
            break;
        }
    }
    if (ok) {
        const TemplateOptimizer::PoseJudgement atAligned = optimizer.judgePoseAt(judged, aligned, areaAt(aligned), -1);
        if (atAligned.holds) {
            pose = aligned;
            lastJudgement = atAligned;
            return true;
        }
    }
    lastJudgement = optimizer.judgePoseAt(judged, pose, area, -1);
    return lastJudgement.holds;
}

}  // namespace keldra
