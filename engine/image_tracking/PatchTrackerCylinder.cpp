// Cylinder labels: the label wrapped onto its cylinder at the predicted pose, rendered into a
// pyramid, and the patches of the tracking points cut from it.
#include "engine/image_tracking/PatchTracker.h"

#include "engine/tracking_point/TrackingPoint.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace keldra {

namespace {

// Single-precision 2 pi and pi / 2 of the cylinder's angles.
constexpr float kCylinderTurn = 6.2831855f;
constexpr float kQuarterTurn = 1.5707964f;
// A cylinder patch needs this many rendered pixels and this span of grey values.
constexpr int kMinCoveredPixels = 48;
constexpr int kMinPatchContrast = 50;

// The image's pixels set to 0 at width x height, its block kept when the size is.
void blankImage(Image<unsigned char>& image, int width, int height) {
    image.resize(width, height, nullptr, 0, FrameColorSpace::Grey);
}

}  // namespace

// Renders the level-1 template onto the label's cylinder as seen from `pose`, into an image the
// size of the current frame's level 1, with a mask of the pixels it reached. Each template pixel
// is projected and splatted into float sum and count images, and every covered pixel becomes the
// rounded mean. Level 0 is only blanked at twice that size; each later level is scaled down by
// half from the one before. When there is no source or no usable circumference, level 1 stays all
// zero and the pyramid is still built from it.
void PatchTracker::createWarpPyramidAndMask(std::vector<Image<unsigned char>>& warp,
                                            std::vector<Image<unsigned char>>& mask,
                                            const CameraModel_<float>& camera) {
    // The warp is rendered at level-1 resolution, so every size below derives from this level's
    // width and height; negative sizes are treated as 0.
    const Image<unsigned char>& destination = trackedLevel(currentFrame, 1);
    const int frameWidth = std::max(destination.width, 0);
    const int frameHeight = std::max(destination.height, 0);
    warp.resize(kWarpLevels);
    mask.resize(kWarpLevels);
    Image<unsigned char>& rendered = warp[1];
    Image<unsigned char>& covered = mask[1];
    blankImage(rendered, frameWidth, frameHeight);
    blankImage(covered, frameWidth, frameHeight);

    // A circumference of zero, a negative one or a non-finite one leaves the rendered image and
    // the mask blank.
    const float circumference = static_cast<float>(model->baseCircumference);
    const bool hasSource = templatePyramid.levels.size() > 1 && templatePyramid.levels[1].width > 0 &&
                           templatePyramid.levels[1].height > 0;
    if (hasSource && frameWidth > 2 && frameHeight > 2 && circumference > 0.0f && std::isfinite(circumference)) {
        const Image<unsigned char>& source = templatePyramid.levels[1];
        const int width = source.width;
        const int height = source.height;
        // Template pixels are normalised by the longer side. For a 200 x 100 source: n = 200, hx =
        // 0.5 and hy = 0.25, so columns run over s in [-0.5, 0.5). s is an arc length in the
        // circumference's units, and turnPerUnit turns it into an angle.
        const float n = static_cast<float>(std::max(width, height));
        const float hx = static_cast<float>(width) / (2.0f * n);
        const float hy = static_cast<float>(height) / (2.0f * n);
        const float radius = circumference / kCylinderTurn;
        const float turnPerUnit = kCylinderTurn / circumference;
        const auto labelPoint = [&](int column, float z) {
            const float s = static_cast<float>(static_cast<double>(column) / static_cast<double>(n)) - hx;
            // The quarter turn puts the centre column (s = 0) at angle pi/2, that is at (0,
            // radius) in x and y.
            const float angle = turnPerUnit * s + kQuarterTurn;
            return TooN::makeVector(radius * std::cos(angle), radius * std::sin(angle), z);
        };
        // Visibility is tested once per column, at its row-0 height (z = 2 * hy). A hidden column
        // is skipped for every row.
        _facingColumns.assign(static_cast<std::size_t>(width), 0);
        for (int column = 0; column < width; ++column) {
            _facingColumns[static_cast<std::size_t>(column)] =
                trackingPointManager.checkVisibility(labelPoint(column, 2.0f * hy)) ? 1 : 0;
        }

        const CameraModel_<float>& levelCamera = _warpCamera.of(camera, frameWidth, frameHeight);
        // The sum and count images are reset to 0 by each call, so nothing accumulates from an
        // earlier frame.
        _warpSum.resize(frameWidth, frameHeight, nullptr, 0, FrameColorSpace::Grey);
        _warpCount.resize(frameWidth, frameHeight, nullptr, 0, FrameColorSpace::Grey);
        TrackingPoint& probe = *_warpProbe;
        const auto add = [&](int x, int y, float value) {
            *_warpSum.ptr(x, y) += value;
            *_warpCount.ptr(x, y) += 1.0f;
            *covered.ptr(x, y) = 1;
        };
        for (int row = 0; row < height; ++row) {
            // Row 0 lies at z = 2 * hy and z falls by 1 / n per row. With height 100 and n 200,
            // rows run from 0.5 down to 0.005.
            const float z = hy - (static_cast<float>(row) / n - hy);
            for (int column = 0; column < width; ++column) {
                if (_facingColumns[static_cast<std::size_t>(column)] == 0) {
                    continue;
                }
                probe.worldPos = labelPoint(column, z);
                // Fails behind the camera and outside the image, so what passes is not negative.
                if (!probe.projectPoint(pose, levelCamera)) {
                    continue;
                }
                const int px = static_cast<int>(probe.pixProjected[0]);
                const int py = static_cast<int>(probe.pixProjected[1]);
                // The last column and the last row are refused so that the splat's px + 1 and py +
                // 1 stay inside the image.
                if (px >= frameWidth - 1 || py >= frameHeight - 1) {
                    continue;
                }
                // Each template pixel is sampled once, by nearest value, without interpolation.
                const float value = static_cast<float>(*source.ptr(column, row));
                add(px, py, value);
                // Neighbouring columns land a pixel or more apart: the 2 x 2 splat closes the gaps.
                if (column < width - 1 && _facingColumns[static_cast<std::size_t>(column) + 1] != 0) {
                    add(px, py + 1, value);
                    add(px + 1, py, value);
                    add(px + 1, py + 1, value);
                }
            }
        }
        // Only interior pixels are resolved from the sums, so row 0 and column 0 of the rendered
        // image keep their blank value.
        for (int y = 1; y < frameHeight - 1; ++y) {
            for (int x = 1; x < frameWidth - 1; ++x) {
                const float count = *_warpCount.ptr(x, y);
                if (count > 0.0f) {
                    // The + 0.5 makes the truncation below round to nearest. A sum of 301 over 2
                    // hits gives 150.5 + 0.5, which becomes 151.
                    const float mean = *_warpSum.ptr(x, y) / count + 0.5f;
                    *rendered.ptr(x, y) = static_cast<unsigned char>(std::min(255.0f, std::max(0.0f, mean)));
                }
            }
        }
    }

    // Level 0 is never rendered. A patch cut from it sees only zeros and no covered pixels, so it
    // fails the coverage test.
    blankImage(warp[0], 2 * frameWidth, 2 * frameHeight);
    blankImage(mask[0], 2 * frameWidth, 2 * frameHeight);
    for (std::size_t k = 1; k + 1 < kWarpLevels; ++k) {
        Image<unsigned char>::scaleImage(warp[k], warp[k + 1], warp[k].width / 2, warp[k].height / 2);
        Image<unsigned char>::scaleImage(mask[k], mask[k + 1], mask[k].width / 2, mask[k].height / 2);
    }
}

// Cuts a side x side patch around each point's prediction, on its level of the warp pyramid,
// together with the matching mask patch. The list is compacted in place: kept points move to the
// front, each using buffers[kept], and the rest are dropped. Points with no room in the buffers
// stay in the list, marked not found. A patch is kept only with at least kMinCoveredPixels covered
// pixels and a grey span of at least kMinPatchContrast.
void PatchTracker::extractCylinderPatchesFromPyramid(std::vector<TrackingPoint*>& points, int patchSize,
                                                     PatchBufferArray& buffers,
                                                     const std::vector<Image<unsigned char>>& warp,
                                                     const std::vector<Image<unsigned char>>& mask, int level,
                                                     bool skipFound) {
    const int side = std::max(patchSize, 0);
    const std::size_t area = static_cast<std::size_t>(side) * static_cast<std::size_t>(side);
    // Only levels present in all three pyramids can be cut.
    const std::size_t levels = std::min({warp.size(), mask.size(), currentFrame->levels.size()});
    const float half = static_cast<float>(side) / 2.0f;
    std::size_t kept = 0;
    for (TrackingPoint* point : points) {
        // Once `kept` reaches the buffer count, every remaining point takes this branch and stays
        // in the list as not found.
        if (kept >= buffers.size() || buffers[kept].size() < area) {
            // No buffer for its patch: the point stays, not found.
            point->found = false;
            point->pixFound = TooN::makeVector(-1.0f, -1.0f);
            points[kept++] = point;
            continue;
        }
        if (skipFound && point->found) {
            points[kept++] = point;
            continue;
        }
        // A negative `level` means each point uses its own scene level.
        const int l = level < 0 ? point->sceneLevel.load() : level;
        if (l < 0 || static_cast<std::size_t>(l) >= levels || !finitePoint(point->pixProjected)) {
            continue;
        }
        const Image<unsigned char>& warpLevel = warp[static_cast<std::size_t>(l)];
        const Image<unsigned char>& maskLevel = mask[static_cast<std::size_t>(l)];
        const TooN::Vector<2, float>& scale = currentFrame.getLevel(l).getScaleFactors();
        // Nearest, halves to even.
        const float x = std::nearbyint(point->pixProjected[0] / scale[0] - half);
        const float y = std::nearbyint(point->pixProjected[1] / scale[1] - half);
        // The bounds are strict, so the patch must end at least one pixel inside the level. The
        // mask level must also match the warp level in size, or the point is dropped.
        if (!(x >= 0.0f && y >= 0.0f && x + static_cast<float>(side) < static_cast<float>(warpLevel.width) &&
              y + static_cast<float>(side) < static_cast<float>(warpLevel.height)) ||
            maskLevel.width != warpLevel.width || maskLevel.height != warpLevel.height) {
            continue;
        }
        const int m = static_cast<int>(x);
        const int u = static_cast<int>(y);
        unsigned char* patch = buffers[kept].data();
        // The mask buffer is allocated on first use with the current area and reused afterwards.
        if (!point->patchMask) {
            point->patchMask.reset(new unsigned char[area]);
        }
        int coveredPixels = 0;
        int lowest = 255;
        int highest = 0;
        for (int row = 0; row < side; ++row) {
            const unsigned char* warpRow = warpLevel.ptr(m, u + row);
            const unsigned char* maskRow = maskLevel.ptr(m, u + row);
            for (int column = 0; column < side; ++column) {
                const std::size_t element = static_cast<std::size_t>(row * side + column);
                patch[element] = warpRow[column];
                point->patchMask[element] = maskRow[column];
                coveredPixels += maskRow[column] != 0 ? 1 : 0;
                lowest = std::min<int>(lowest, warpRow[column]);
                highest = std::max<int>(highest, warpRow[column]);
            }
        }
        // A patch with any uncovered pixel is flagged; calcFlowWithPatches passes this flag on to
        // xcorr_cn.
        point->nearImageBorder = static_cast<std::size_t>(coveredPixels) < area;
        // For an 8 x 8 patch (64 pixels), at least 48 must be covered and the grey values must
        // span 50 or more.
        if (coveredPixels < kMinCoveredPixels || highest - lowest < kMinPatchContrast) {
            continue;
        }
        points[kept++] = point;
    }
    points.resize(kept);
}

}  // namespace keldra
