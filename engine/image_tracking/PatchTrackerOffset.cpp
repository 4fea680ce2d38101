// The target offset: the shift of the whole target between the previous and the current frame,
// which moves the coarse predictions before their search.
#include "engine/image_tracking/PatchTracker.h"

#include "engine/tracking_point/TrackingPoint.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace keldra {

namespace {

// At least this many samples to correlate, the correlation's search size and least score, the
// least shift that moves the predictions (level-3 pixels) and the level sampled.
constexpr std::size_t kOffsetMinSamples = 25;
constexpr int kOffsetSearchSize = 20;
constexpr double kOffsetMinScore = 0.85;
constexpr float kOffsetMinShift = 2.0f;
constexpr int kOffsetLevel = 3;

}  // namespace

// Returns the grid step for the offset samples. z is an eighth of targetSize, and for z at or
// below 320 (or not a number) the result is 0. Otherwise the step is the smallest a >= 1 with z /
// (a(a + 1)) <= 320, capped at `limit`. For targetSize 20000, z = 2500: 1250 at a = 1 and 416 at a
// = 2 are both too large, and 208 at a = 3 ends the search, giving 3.
int PatchTracker::offsetSampling(float targetSize, int limit) {
    const double z = static_cast<double>(targetSize) * 0.125;
    if (!(z > 320.0)) {
        return 0;
    }
    int a = 1;
    while (a < limit && z / (static_cast<double>(a) * (a + 1)) > 320.0) {
        ++a;
    }
    return a;
}

// Estimates how far the whole target moved since the previous frame, on level 3. Previous-frame
// pixels that fall inside the template at previousPose, and are not transparent, are paired with
// where `pose` expects them now; xcorr_cnp then searches the current level for that pattern. A
// shift above kOffsetMinShift is scaled to frame pixels and added to each coarse point's
// pixProjected. The predictions must already be written when this runs, which is why
// trackPointsCoarse calls it after extractPatches.
void PatchTracker::calculateTargetOffset() {
    offsetSamples.clear();
    if (templatePyramid.levels.size() <= static_cast<std::size_t>(kOffsetLevel)) {
        return;
    }
    const Image<unsigned char>& previous = trackedLevel(previousFrame, kOffsetLevel);
    const Image<unsigned char>& current = trackedLevel(currentFrame, kOffsetLevel);
    const int w = current.width;
    const int h = current.height;
    if (w <= 0 || h <= 0 || previous.width != w || previous.height != h || previous.data == nullptr ||
        current.data == nullptr) {
        return;
    }
    const Image<unsigned char>& templateLevel = templatePyramid.levels[static_cast<std::size_t>(kOffsetLevel)];
    const int templateWidth = templateLevel.width;
    const int templateHeight = templateLevel.height;
    const Image<unsigned char>* transparency = nullptr;
    if (secondTemplatePyramid.levels.size() > static_cast<std::size_t>(kOffsetLevel)) {
        const Image<unsigned char>& alpha = secondTemplatePyramid.levels[static_cast<std::size_t>(kOffsetLevel)];
        if (alpha.data != nullptr && alpha.width == templateWidth && alpha.height == templateHeight) {
            transparency = &alpha;
        }
    }

    const CameraModel_<float>& camera = currentFrame->cameraModel;
    const TooN::Vector<2, float>& scale = currentFrame.getLevel(kOffsetLevel).getScaleFactors();
    Matrix3 toLevel = TooN::Identity;
    toLevel(0, 0) = 1.0f / scale[0];
    toLevel(1, 1) = 1.0f / scale[1];
    // Maps a level-3 pixel of the previous frame to a level-3 template pixel: the inverse of
    // scaling down after the target-to-frame homography at previousPose.
    const Matrix3 previousToTarget =
        invertMatrix(toLevel * targetToFrameHomography(camera, previousPose, templateWidth, templateHeight));
    const Matrix3 targetToCurrent = toLevel * targetToFrameHomography(camera, pose, templateWidth, templateHeight);

    const int a = offsetSampling(targetSizeInFrame, std::max(w, h));
    // A step of 0 from offsetSampling becomes 1, so every pixel is sampled.
    const int step = std::max(a, 1);
    // One sample: the previous frame's grey value at (x, y) where the prediction expects it in the
    // current frame.
    const auto sample = [&](int x, int y) {
        PlanarPoint inTarget;
        transformPoint(previousToTarget, TooN::makeVector(static_cast<float>(x), static_cast<float>(y)), inTarget);
        const float tx = inTarget[0];
        const float ty = inTarget[1];
        if (!(tx > 0.0f && tx < static_cast<float>(templateWidth - 1) && ty > 0.0f &&
              ty < static_cast<float>(templateHeight - 1))) {
            return;
        }
        // A zero alpha value marks the template point as transparent, and it gives no sample.
        if (transparency != nullptr && *transparency->ptr(static_cast<int>(tx), static_cast<int>(ty)) == 0) {
            return;
        }
        PlanarPoint inCurrent;
        transformPoint(targetToCurrent, inTarget, inCurrent);
        const float cx = inCurrent[0] + 0.5f;
        const float cy = inCurrent[1] + 0.5f;
        // Truncation takes (-1, 0) to 0.
        if (!(cx > -1.0f && cx < static_cast<float>(w) && cy > -1.0f && cy < static_cast<float>(h))) {
            return;
        }
        CorrelationSample record;
        record.intensity = *previous.ptr(x, y);
        record.x = static_cast<std::int32_t>(cx);
        record.y = static_cast<std::int32_t>(cy);
        offsetSamples.push_back(record);
    };
    // The first pass stops as soon as kOffsetFirstPassSamples samples are held.
    for (int y = 0; y < h && offsetSamples.size() < kOffsetFirstPassSamples; y += step) {
        for (int x = 0; x < w && offsetSamples.size() < kOffsetFirstPassSamples; x += step) {
            sample(x, y);
        }
    }
    const std::size_t firstPass = offsetSamples.size();
    // A second pass runs only when the grid was coarse (a >= 2) and the first pass found some
    // samples but fewer than kOffsetSecondPassBelow. The loop bound is fixed at firstPass, so
    // samples it adds are not revisited.
    if (firstPass >= 1 && firstPass < kOffsetSecondPassBelow && a >= 2) {
        // Half a step on from where the first pass's samples landed.
        for (std::size_t i = 0; i < firstPass; ++i) {
            const int x = offsetSamples[i].x + step / 2;
            const int y = offsetSamples[i].y + step / 2;
            if (x < w && y < h) {
                sample(x, y);
            }
        }
    }
    // Below 25 samples no offset is applied at all.
    if (offsetSamples.size() < kOffsetMinSamples) {
        return;
    }
    double score = 0.0;
    const TooN::Vector<2, float> offset = xcorr_cnp(offsetSamples, current.data, current.stride, w, h, &score,
                                                    kOffsetMinScore, kOffsetSearchSize);
    // The offset is in level-3 pixels, and a length of 2 or less leaves the predictions unchanged.
    if (!finitePoint(offset) || std::sqrt(offset * offset) <= kOffsetMinShift) {
        return;
    }
    // With scale factors (8, 8), an offset of (3, 0) moves each coarse prediction 24 frame pixels
    // to the right.
    const TooN::Vector<2, float> shift = TooN::makeVector(offset[0] * scale[0], offset[1] * scale[1]);
    for (TrackingPoint* point : coarsePoints) {
        point->pixProjected += shift;
    }
}

}  // namespace keldra
