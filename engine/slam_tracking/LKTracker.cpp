/*
 * Moves tracking points between two camera frames by pyramidal Lucas-Kanade and then checks them
 * against small image patches. Per point, trackPointsByLK chooses a level range, optionally adds a
 * global image shift from calculateTargetOffset, and refines the position level by level, coarse
 * to fine. createKLTVerificationPatches cuts a patch, with its pose and level, for each inlier
 * that descriptor matching found. verifyKLTPoints later warps the current level image into that
 * patch's view through the point's plane and correlates; a point without a patch is skipped there,
 * so patches must be cut on an earlier frame. All buffers live in one scratch record per thread.
 */
#include "engine/slam_tracking/LKTracker.h"

#include "common/core/Rectangle.h"
#include "engine/foundation/PlanarGeometry.h"
#include "engine/geometry/StereoInitializer.h"
#include "engine/image_tracking/CrossCorrelation.h"
#include "engine/imaging/PatchWarp.h"
#include "engine/imaging/ScharrGradient.h"
#include "engine/slam_tracking/CameraCentre.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace keldra {

namespace {

// Levels 0 to 3: this sizes the scales, the level boundaries and the per-level gradient scratch,
// and sets the shift level to 3.
constexpr int kTrackedLevels = 4;
// Level-3 samples of the global shift: at most this many, at least kMinShiftSamples.
constexpr std::size_t kMaxShiftSamples = 50;
// Below this many points or usable samples, calculateTargetOffset returns (0, 0).
constexpr std::size_t kMinShiftSamples = 25;
constexpr int kShiftSearch = 25;     // shifts -12 ... 11 level-3 pixels
// A shift sample must be at least this many level-3 pixels from the left and top edges and more
// than this many from the right and bottom ones, so every searched shift stays inside the image.
constexpr int kShiftSampleBorder = 12;
// Positions beyond this many pixels are not converted to ints.
constexpr float kPixelLimit = 1.0e7f;

// Per thread: gradient windows of the previous frame's levels when it carries no gradient
// images, the global shift's samples, the warped verification window and its mask, and the
// search area handed to the Lucas-Kanade step.
struct LKScratch {
    // One pair per level, so a level's buffers are resized only when that level's image size
    // changes.
    std::array<std::pair<Layer<short>, Layer<short>>, kTrackedLevels> gradients;
    std::vector<CorrelationSample> samples;
    std::vector<unsigned char> window;
    std::vector<unsigned char> valid;
    // Allocated once per thread and rewritten for each point, because calcPositionKLT takes the
    // area as a shared pointer.
    std::shared_ptr<ovrix::sdk::Rectangle<int>> searchArea = std::make_shared<ovrix::sdk::Rectangle<int>>();
};

// thread_local gives each thread its own buffers, so concurrent callers never write to the same
// scratch; the reference stays valid for the thread's lifetime.
LKScratch& lkScratch() {
    thread_local LKScratch scratch;
    return scratch;
}

// A level both keyframes' pyramids hold, with a one-channel image.
bool levelUsable(const KeyFrame& keyFrame, int level) {
    // Rejects negative levels, levels 4 and above, and levels beyond this keyframe's pyramid,
    // before getLevel is called.
    if (level < 0 || level >= kTrackedLevels || static_cast<std::size_t>(level) >= keyFrame->levels.size()) {
        return false;
    }
    const Image<unsigned char>& image = keyFrame.getLevel(level).image;
    return image.width > 0 && image.height > 0 && image.channels == 1 && image.data != nullptr;
}

// Falls back to 2^level when the pyramid lacks the level: level 3 gives (8, 8).
TooN::Vector<2, float> scaleOf(const KeyFrame& keyFrame, int level) {
    if (static_cast<std::size_t>(level) < keyFrame->levels.size()) {
        return keyFrame.getLevel(level).getScaleFactors();
    }
    const float factor = std::ldexp(1.0f, level);
    return TooN::makeVector(factor, factor);
}

// A NaN fails both comparisons, so it counts as not convertible as well.
bool convertible(const TooN::Vector<2, float>& pixel) {
    return std::fabs(pixel[0]) < kPixelLimit && std::fabs(pixel[1]) < kPixelLimit;
}

TooN::Vector<2, float> divided(const TooN::Vector<2, float>& a, const TooN::Vector<2, float>& b) {
    return TooN::makeVector(a[0] / b[0], a[1] / b[1]);
}

TooN::Vector<2, float> multiplied(const TooN::Vector<2, float>& a, const TooN::Vector<2, float>& b) {
    return TooN::makeVector(a[0] * b[0], a[1] * b[1]);
}

// The previous frame's gradients of `level` around the template window at (x, y) (size n, read
// with its bilinear neighbours): the keyframe's own gradient images when it has them at the
// level's size, else the thread's scratch filled over the window. Null when the window cannot
// be computed.
const std::pair<Layer<short>, Layer<short>>* gradientsAround(const KeyFrame& previous, int level, int x, int y, int n,
                                                              std::pair<Layer<short>, Layer<short>>& scratch) {
    const Image<unsigned char>& image = previous.getLevel(level).image;
    // Stored gradients are used only when both images match the level image's size; otherwise they
    // are computed over the window.
    if (static_cast<std::size_t>(level) < previous->gradientLevels.size()) {
        const std::pair<Layer<short>, Layer<short>>& stored = previous.getGradientLevel(level);
        if (stored.first.width == image.width && stored.first.height == image.height &&
            stored.second.width == image.width && stored.second.height == image.height) {
            return &stored;
        }
    }
    // The bilinear samples of an n x n window reach n + 1 pixels; Scharr needs one more around.
    const int side = n + 1;
    // With n = 12, side is 13, so x must lie in 1 ... width - 14 for Scharr's extra border pixel
    // to exist.
    if (x < 1 || y < 1 || x + side + 1 > image.width || y + side + 1 > image.height) {
        return nullptr;
    }
    if (scratch.first.width != image.width || scratch.first.height != image.height) {
        scratch.first.resize(image.width, image.height, nullptr, 0, FrameColorSpace::Grey);
        scratch.second.resize(image.width, image.height, nullptr, 0, FrameColorSpace::Grey);
    }
    // Fills only the side x side region at (x, y); the rest of the scratch keeps whatever an
    // earlier window left there.
    ir_calculateSharrGradientForFrame(scratch.first, scratch.second, image.data, x, y, side);
    return &scratch;
}

// The search area of one level around `position`, `radius` level pixels each way, within the
// previous frame's level of `width` x `height`.
void searchAreaAround(const TooN::Vector<2, float>& position, int radius, int width, int height,
                      ovrix::sdk::Rectangle<int>& area) {
    // Computed in long long, so a large radius or position cannot overflow int. Example, width
    // 100, radius 10: x 5 gives x 0 and width 20; x 95 gives x 85 and width 15.
    const long long side = 2LL * radius;
    const long long x = std::max(static_cast<long long>(position[0] - static_cast<float>(radius)), 0LL);
    const long long y = std::max(static_cast<long long>(position[1] - static_cast<float>(radius)), 0LL);
    area.x = static_cast<int>(std::min<long long>(x, width));
    area.y = static_cast<int>(std::min<long long>(y, height));
    area.width = static_cast<int>(x + side > width ? width - area.x : side);
    area.height = static_cast<int>(y + side > height ? height - area.y : side);
}

// The camera intrinsics of a level: focal lengths and principal point divided by its scale.
PlanarMatrix intrinsicsOfLevel(const CameraModel_<float>& camera, const TooN::Vector<2, float>& scale) {
    PlanarMatrix k = TooN::Zeros;
    k(0, 0) = camera.focalLength[0] / scale[0];
    k(1, 1) = camera.focalLength[1] / scale[1];
    k(0, 2) = camera.projCenter[0] / scale[0];
    k(1, 2) = camera.projCenter[1] / scale[1];
    k(2, 2) = 1.0f;
    return k;
}

// The frame of the plane through the point: its z axis along -normal, or the patch camera's
// axes when the point has no normal; the point at (0, 0, 1), so that the plane z = 1 of this
// frame is the one through it.
TooN::SE3<float> planeThrough(const SDTrackingPoint& point) {
    // Without a normal, the plane keeps the patch camera's orientation, so it faces that camera.
    TooN::SO3<float> rotation = point.patchPose.get_rotation();
    const float length = std::sqrt(point.normal * point.normal);
    if (length > 0.0f) {
        const TooN::Vector<3, float> normal = point.normal / length;
        // -normal is then almost opposite to z, where the two-vector construction has no defined
        // axis; the half turn about x maps (0, 0, -1) to (0, 0, 1) instead.
        if (normal[2] >= 0.999999f) {
            TooN::Matrix<3, 3, float> flip = TooN::Zeros;
            flip(0, 0) = 1.0f;
            flip(1, 1) = -1.0f;
            flip(2, 2) = -1.0f;
            rotation = TooN::SO3<float>(flip);
        } else {
            rotation = TooN::SO3<float>(-normal, TooN::makeVector(0.0f, 0.0f, 1.0f));
        }
    }
    // The translation puts worldPos at (0, 0, 1) in the plane frame: rotation * worldPos + t = (0,
    // 0, 1).
    return TooN::SE3<float>(rotation, -(rotation * point.worldPos) + TooN::makeVector(0.0f, 0.0f, 1.0f));
}

// The result has no intrinsics in it; callers multiply by a level's intrinsics to reach that
// level's pixels.
PlanarMatrix homographyOf(const TooN::SE3<float>& cameraFromPlane) {
    StereoInitializer::Matrix3 homography;
    StereoInitializer::calculateHomographyFromSE3(cameraFromPlane, homography);
    return homography;
}

// Takes one off the point's scene level; callers reach this only after checking that the level is
// usable, so the index is 0 to 3.
void reject(SDTrackingPoint& point, int* counters) {
    point.isKLTTracked = false;
    point.found = false;
    point.isInlier = false;
    if (counters != nullptr) {
        counters[point.sceneLevel] -= 1;
    }
}

}  // namespace

bool LKTracker::trackPointsByLK(int* counters, const PointList& points, const KeyFrame& previous,
                                const KeyFrame& current, const TooN::SE3<float>& pose, const LKConfiguration& config) {
    LKScratch& scratch = lkScratch();
    std::array<TooN::Vector<2, float>, kTrackedLevels> scales;
    for (int level = 0; level < kTrackedLevels; ++level) {
        scales[static_cast<std::size_t>(level)] = scaleOf(previous, level);
    }
    // Boundaries between adjacent level scales, taking the smaller of x and y; scales 1, 2, 4, 8
    // give 1.5, 3 and 6.
    std::array<float, kTrackedLevels - 1> mids;
    for (std::size_t level = 0; level + 1 < kTrackedLevels; ++level) {
        mids[level] = std::min((scales[level][0] + scales[level + 1][0]) * 0.5f,
                               (scales[level][1] + scales[level + 1][1]) * 0.5f);
    }
    const TooN::Vector<3, float> c = cameraCentreOf(pose);
    const TooN::Vector<2, float> offset =
        config.calcTargetOffset ? calculateTargetOffset(points, previous, current) : TooN::makeVector(0.0f, 0.0f);
    // A shift beyond 50 level-0 pixels makes predicted tracking start one level coarser, up to
    // level 3.
    const bool farShift = std::sqrt(offset * offset) > 50.0f;
    const TrackingPoint::KLTConfig klt = config.kltConfig();
    const int n = config.windowSize;
    // Offset from the window's centre to its corner: n = 12 gives 5.5.
    const float half = static_cast<float>(n - 1) * 0.5f;
    // Null: with radius -1 the whole image is searched.
    const std::shared_ptr<ovrix::sdk::Rectangle<int>> noArea;

    for (const std::shared_ptr<SDTrackingPoint>& shared : points) {
        SDTrackingPoint& point = *shared;
        if (!point.found) {
            continue;
        }
        long long lowest = 0;
        long long start = 0;
        if (config.predictLevel) {
            const TooN::Vector<3, float> toCamera = c - point.worldPos;
            const TooN::Vector<3, float> toReference = point.referenceCameraCentre - point.worldPos;
            const float ratio = std::sqrt(toCamera * toCamera) / std::sqrt(toReference * toReference);
            // Ratio 1.0 gives delta 0, 2.5 gives -1, 4 gives -2 and 7 gives -3. With
            // referenceLevel 3 and ratio 2.5, lowest is 2 and start is 3.
            const int delta = mids[0] > ratio ? 0 : mids[1] > ratio ? -1 : mids[2] > ratio ? -2 : -3;
            lowest = std::max(static_cast<long long>(point.referenceLevel) + delta, 0LL);
            // Start is one level above lowest but never above 3: lowest 0 starts at 1, or at 2
            // under a far shift.
            start = std::min(lowest, 2LL) + 1;
            if (farShift) {
                start = std::min(start, 2LL) + 1;
            }
        } else {
            // Without prediction only the point's scene level is tried, and a point outside 0 to 3
            // keeps all its fields unchanged.
            if (point.sceneLevel < 0 || point.sceneLevel >= kTrackedLevels) {
                continue;
            }
            lowest = start = point.sceneLevel;
        }

        // p0 holds the previous level-0 position; pixFound is overwritten with its level version
        // on every level.
        const TooN::Vector<2, float> p0 = point.pixFound;
        // subPixPos holds the estimate in level-0 pixels between levels, so each level starts from
        // the one above plus the shift.
        point.subPixPos = point.pixFound + offset;
        int tracked = -1;
        // Stops at the first failure, so tracked ends on the finest level that succeeded; a
        // failure on the start level loses the point.
        for (long long l = start; l >= lowest; --l) {
            const int level = static_cast<int>(l);
            if (!levelUsable(previous, level) || !levelUsable(current, level)) {
                break;
            }
            const TooN::Vector<2, float> before = point.subPixPos;
            const TooN::Vector<2, float>& scale = scales[static_cast<std::size_t>(level)];
            point.subPixPos = divided(point.subPixPos, scale);
            point.pixFound = divided(p0, scale);
            const Image<unsigned char>& templ = previous.getLevel(level).image;
            const Image<unsigned char>& target = current.getLevel(level).image;
            // Not a number, or beyond any image, fails like a window outside it.
            const bool placed = convertible(point.pixFound) && convertible(point.subPixPos);
            // Truncation toward zero: pixFound (100.0, 50.0) with n = 12 gives the corner (94,
            // 44).
            const int x0 = placed ? static_cast<int>(point.pixFound[0] - half) : 0;
            const int y0 = placed ? static_cast<int>(point.pixFound[1] - half) : 0;
            // The right and bottom limits are taken from the current image, but the window is read
            // from the previous one.
            const bool inside = placed && x0 >= config.minBorder && y0 >= config.minBorder &&
                                static_cast<long long>(x0) + n + config.borderMargin < target.width &&
                                static_cast<long long>(y0) + n + config.borderMargin < target.height;
            const std::pair<Layer<short>, Layer<short>>* gradients =
                inside ? gradientsAround(previous, level, x0, y0, n, scratch.gradients[static_cast<std::size_t>(level)])
                       : nullptr;
            bool success = false;
            if (gradients != nullptr) {
                if (config.radius != -1) {
                    searchAreaAround(point.subPixPos, config.radius, templ.width, templ.height, *scratch.searchArea);
                }
                success = point.calcPositionKLT(templ, target, point.pixFound, gradients->first, gradients->second, klt,
                                                config.radius != -1 ? scratch.searchArea : noArea);
            }
            if (!success) {
                // Restores the estimate of the coarser level that succeeded, which is then scaled
                // back to level 0.
                point.subPixPos = before;
                break;
            }
            point.subPixPos = multiplied(point.subPixPos, scale);
            tracked = level;
        }
        if (tracked >= 0) {
            point.isKLTTracked = true;
            point.found = true;
            point.sceneLevel = tracked;
            // subPixPos is already in level-0 pixels here, multiplied back at the last successful
            // level.
            point.pixFound = point.subPixPos;
            if (counters != nullptr) {
                counters[tracked] += 1;
            }
        } else {
            // A lost point gets (-1, -1) in both positions, and every flag that marks it as found
            // or usable is cleared.
            point.pixFound = TooN::makeVector(-1.0f, -1.0f);
            point.subPixPos = point.pixFound;
            point.usePatchViewpoint = false;
            point.isKLTTracked = false;
            point.isInlier = false;
            point.found = false;
        }
    }
    // Failures are reported only through the points' fields and the counters.
    return true;
}

TooN::Vector<2, float> LKTracker::calculateTargetOffset(const PointList& points, const KeyFrame& previous,
                                                        const KeyFrame& current) {
    const TooN::Vector<2, float> none = TooN::makeVector(0.0f, 0.0f);
    constexpr int kShiftLevel = kTrackedLevels - 1;
    if (points.size() < kMinShiftSamples || !levelUsable(previous, kShiftLevel) || !levelUsable(current, kShiftLevel)) {
        return none;
    }
    const TooN::Vector<2, float> scale = scaleOf(previous, kShiftLevel);
    const Image<unsigned char>& from = previous.getLevel(kShiftLevel).image;
    const Image<unsigned char>& to = current.getLevel(kShiftLevel).image;
    std::vector<CorrelationSample>& samples = lkScratch().samples;
    samples.clear();
    // Walks the list from its end and stops once 50 samples are taken.
    for (auto point = points.rbegin(); point != points.rend() && samples.size() < kMaxShiftSamples; ++point) {
        const TooN::Vector<2, float> position = divided((*point)->pixFound, scale);
        if (!convertible(position)) {
            continue;
        }
        const int x = static_cast<int>(position[0]);
        const int y = static_cast<int>(position[1]);
        // The sample is read from the previous frame, which must hold it too.
        if (x < kShiftSampleBorder || x + kShiftSampleBorder >= to.width || y < kShiftSampleBorder ||
            y + kShiftSampleBorder >= to.height || x >= from.width || y >= from.height) {
            continue;
        }
        // Each sample holds the previous frame's intensity at its level-3 position, which is
        // searched for in the current level.
        samples.push_back({*from.ptr(x, y), x, y});
    }
    if (samples.size() < kMinShiftSamples) {
        return none;
    }
    double score = 0.0;
    TooN::Vector<2, float> shift =
        xcorr_cnp(samples, to.data, to.stride, to.width, to.height, &score, 0.8, kShiftSearch);
    // A NaN shift falls back to (0, 0) with score 0, which then fails the least-distance test
    // below.
    if (std::isnan(shift[0]) || std::isnan(shift[1])) {
        shift = none;
        score = 0.0;
    }
    const float d = std::sqrt(shift * shift);
    const float sx = scale[0];
    // Distance limits are in level-3 pixels, from the x scale only. With sx = 8: below 0.85 a
    // shift under 4.5 passes, from 0.85 to 0.9 one under 6.25, and from 0.9 any length.
    const bool accepted = (score < 0.85 && d < 36.0f / sx) || score >= 0.9 ||
                          (score >= 0.85 && score < 0.9 && d < 50.0f / sx);
    // The shift must also exceed 8 / sx, so one level-3 pixel when sx = 8; anything shorter
    // returns (0, 0).
    if (!accepted || !(d > 8.0f / sx)) {
        return none;
    }
    // Converted back to level-0 pixels through the per-axis scale.
    return multiplied(shift, scale);
}

void LKTracker::createKLTVerificationPatches(const PointList& points, const KeyFrame& keyFrame,
                                             const TooN::SE3<float>& pose, int size) {
    const TooN::Vector<3, float> c = cameraCentreOf(pose);
    for (const std::shared_ptr<SDTrackingPoint>& shared : points) {
        SDTrackingPoint& point = *shared;
        // Only points found by descriptor matching this frame get new patches; KLT-tracked points
        // keep their earlier patch.
        if (!point.isInlier || point.isKLTTracked) {
            continue;
        }
        // The camera centre is recorded even when the patch below is not cut.
        point.ownDescriptor()->cameraCentre = c;
        const int level = point.sceneLevel;
        if (size < 1 || !levelUsable(keyFrame, level)) {
            continue;
        }
        const Image<unsigned char>& image = keyFrame.getLevel(level).image;
        const TooN::Vector<2, float> scale = scaleOf(keyFrame, level);
        // Top-left corner in level pixels: size 8 and pixFound (200, 120) on level 1 with scale 2
        // give (96, 56).
        const float x = point.pixFound[0] / scale[0] - static_cast<float>(size / 2);
        const float y = point.pixFound[1] / scale[1] - static_cast<float>(size / 2);
        if (!(x >= 0.0f && x < static_cast<float>(image.width - size) && y >= 0.0f &&
              y < static_cast<float>(image.height - size))) {
            continue;
        }
        // Rows are read from the level image at the truncated corner using the image's stride;
        // pose and level are updated only when a patch is cut.
        point.verificationPatch.resize(size, size, image.ptr(static_cast<int>(x), static_cast<int>(y)), image.stride,
                                       FrameColorSpace::Grey);
        point.patchPose = pose;
        point.patchLevel = level;
    }
}

void LKTracker::verifyKLTPoints(int* counters, const PointList& points, const KeyFrame& keyFrame,
                                const TooN::SE3<float>& pose, const LKVerificationConfiguration& config) {
    const int size = config.patchSize;
    if (size < 1 || config.searchMargin < 0) {
        return;
    }
    // The searched window: defaults 8 + 2 * 1 give 10 x 10.
    const long long side = static_cast<long long>(size) + 2LL * config.searchMargin;
    // Rounding to float makes the threshold compare in single precision.
    const double minCorrelation = static_cast<double>(static_cast<float>(config.minCorrelation));
    LKScratch& scratch = lkScratch();
    const CameraModel_<float>& camera = keyFrame->cameraModel;
    for (const std::shared_ptr<SDTrackingPoint>& shared : points) {
        SDTrackingPoint& point = *shared;
        if (!point.found || point.verificationPatch.width == 0 || point.verificationPatch.height == 0) {
            continue;
        }
        // A patch of another size, or of a level the pyramids lack, cannot be compared.
        if (point.verificationPatch.width != size || point.verificationPatch.height != size ||
            point.verificationPatch.channels != 1 || !levelUsable(keyFrame, point.patchLevel) ||
            !levelUsable(keyFrame, point.sceneLevel)) {
            continue;
        }
        const Image<unsigned char>& image = keyFrame.getLevel(point.sceneLevel).image;
        const Image<unsigned char>& patchView = keyFrame.getLevel(point.patchLevel).image;
        // A window larger than the image cannot be filled.
        if (side > image.width || side > image.height) {
            reject(point, counters);
            continue;
        }
        const TooN::SE3<float> worldFromPlane = planeThrough(point).inverse();
        const PlanarMatrix patchIntrinsics = intrinsicsOfLevel(camera, scaleOf(keyFrame, point.patchLevel));
        // toPatch maps plane coordinates into the patch level's pixels, and toCurrent maps them
        // into the scene level's pixels; together currentToPatch takes current pixels into the
        // patch's view.
        const PlanarMatrix toPatch = patchIntrinsics * homographyOf(point.patchPose * worldFromPlane);
        const PlanarMatrix toCurrent =
            intrinsicsOfLevel(camera, scaleOf(keyFrame, point.sceneLevel)) * homographyOf(pose * worldFromPlane);
        const PlanarMatrix currentToPatch = toPatch * invertMatrix(toCurrent);
        // The patch's centre as it was cut around the point's place in the patch's view.
        const TooN::Vector<3, float> inPatchCamera = point.patchPose * point.worldPos;
        const TooN::Vector<3, float> projected = patchIntrinsics * inPatchCamera;
        const float u = projected[0] / projected[2];
        const float v = projected[1] / projected[2];
        // A point that is not in front of the patch camera, or whose projection is NaN or too
        // large to convert, is rejected.
        if (!(inPatchCamera[2] > 0.0f) || !convertible(TooN::makeVector(u, v))) {
            reject(point, counters);
            continue;
        }
        const float half = static_cast<float>(size / 2);
        // Rebuilds the centre of the cut patch: size 8 (half 4) and u = 100.3 give floor(96.3) + 4
        // = 100.
        const float centreX = std::floor(u - half) + half;
        const float centreY = std::floor(v - half) + half;
        const std::size_t elements = static_cast<std::size_t>(side * side);
        // Grown only, so a smaller window reuses the larger buffers.
        if (scratch.window.size() < elements) {
            scratch.window.resize(elements);
            scratch.valid.resize(elements);
        }
        bool incomplete = false;
        const bool warped = ir_warpPatch3D(scratch.window.data(), static_cast<int>(side), image.data, image.width,
                                           image.height, patchView.width, patchView.height, currentToPatch, true,
                                           centreX, centreY, scratch.valid.data(), incomplete, nullptr);
        double score = 0.0;
        // A failed or incomplete warp yields NaN, so the point is rejected below.
        const TooN::Vector<2, float> best =
            warped && !incomplete
                ? xcorr_cn(point.verificationPatch.data, scratch.window.data(), static_cast<int>(side),
                           static_cast<int>(side), static_cast<int>(side), &score, minCorrelation, size, false, nullptr,
                           false)
                : TooN::makeVector(NAN, NAN);
        // A rejected point loses its flags and takes one off its scene level's counter.
        if (std::isnan(best[0]) || std::isnan(best[1]) || score < minCorrelation) {
            reject(point, counters);
        }
    }
}

}  // namespace keldra
