/*
 * Builds its own pyramid in pooled buffers, each level three quarters of the previous one in each
 * dimension, with scale factors taken against the base image, then splits the budget by per-level
 * weights. Each level is smoothed and searched with one fixed threshold. The search covers the
 * whole level through findLevelKeypoints, or runs as vertical strips that call FAST, responses and
 * suppression directly into one shared corner buffer and one kept buffer before describeKept.
 * Level images go into the level records only after every level has been searched, and then
 * writeOrbOutputs merges the per-level records.
 */
#include "engine/compute/orb/OrbRecognitionHE.h"

#include "engine/compute/kernels/Gaussian.h"
#include "engine/compute/orb/OrbCorners.h"
#include "engine/compute/orb/OrbDescriptors.h"
#include "engine/compute/orb/OrbPipelineSteps.h"
#include "engine/compute/kernels/Subsample.h"
#include "engine/compute/pool/PyramidBuffers.h"
#include "engine/foundation/InterestPoint.h"
#include "engine/foundation/Level.h"

#include <cstring>
#include <optional>

namespace cmp {

namespace {

constexpr int kRecognitionThreshold = 6;
// Divides both the base width and the level budget in strip mode.
constexpr int kStrips = 6;

}  // namespace

bool orb_recognition_HE_CPU(bool verticalStrips, keldra::BaseLayer<unsigned char>& image,
                            std::vector<keldra::Level>& levels, std::vector<keldra::InterestPoint>& points,
                            keldra::Layer<unsigned char>& descriptors, const std::vector<int>& radii, int budget,
                            ovrix::sdk::Rectangle<int> const* roi, keldra::ScaledSubImage<unsigned char>* mask) {
    const std::size_t n = levels.size();
    if (!checkPipelineArguments("orb_recognition_HE", image.width, image.height, n, radii.size())) {
        return false;
    }

    // Pyramid of three-quarter steps: level 0 is the image's own pixels.
    PooledArray<int> widths(n);
    PooledArray<int> heights(n);
    widths[0] = image.width;
    heights[0] = image.height;
    PyramidBuffers pyramid(image.data, n);
    const auto pixelsOf = [&](std::size_t i) { return pyramid[i]->data; };
    levels[0].scaleFactors = TooN::makeVector(1.0f, 1.0f);
    for (std::size_t i = 1; i < n; ++i) {
        // Integer steps truncate: 640 gives 480, 360, 270, then 201 (270 / 4 = 67, times 3).
        widths[i] = widths[i - 1] / 4 * 3;
        heights[i] = heights[i - 1] / 4 * 3;
        // Each level is made from the one below it, so the loop must run upward.
        unsigned char* pixels = pyramid.makeLevel(i, static_cast<unsigned long>(widths[i]) * heights[i]);
        subsample_3_4(pixelsOf(i - 1), pixels, widths[i - 1], heights[i - 1]);
        // Taken against level 0, not the previous level: a width of 201 from 640 gives about
        // 3.184.
        levels[i].scaleFactors =
            TooN::makeVector(static_cast<float>(static_cast<double>(widths[0]) / widths[i]),
                             static_cast<float>(static_cast<double>(heights[0]) / heights[i]));
    }

    PooledArray<float> weights(n);
    for (std::size_t i = 0; i < n; ++i) {
        weights[i] = reciprocalScaleWeight(levels[i].scaleFactors[0], levels[i].scaleFactors[1]);
    }
    PooledArray<int> budgets(n);
    distributeBudget(weights.begin(), n, budget, budgets.begin());

    PooledArray<OrbLevelKeypoints> keypoints(n);
    for (std::size_t j = 0; j < n; ++j) {
        const int width = widths[j];
        const int height = heights[j];
        const float scaleX = levels[j].scaleFactors[0];
        const float scaleY = levels[j].scaleFactors[1];
        const unsigned long pixels = levelPixels(image, j, width, height);
        OrbLevelScratch scratch(pixels);
        if (j > 0) {
            std::memset(scratch.smoothed.data, 0, pixels);
        }
        gaussian_reference(pixelsOf(j), scratch.smoothed.data, width, height);

        if (!verticalStrips) {
            OrbMargins margins;
            if (roi != nullptr) {
                margins = roiMargins(*roi, image.width, image.height, width, height, scaleX, scaleY, j >= 2);
            }
            // Here the mask reaches level 0 only, and nonZeroMask is false in both search modes of
            // this pipeline.
            findLevelKeypoints(scratch, width, height, kRecognitionThreshold, margins, j == 0 ? mask : nullptr, false,
                               radii[j], budgets[j], scaleX, scaleY, orb_descriptors, keypoints[j]);
            continue;
        }

        std::optional<keldra::ScaledSubImage<unsigned char>> view;
        if (mask != nullptr) {
            view.emplace(levelMaskView(*mask, image.width, width));
        }
        // Every strip's corners and keypoints follow those of the strips before it.
        Buffer<unsigned short> kept(pixels);
        int found = 0;
        int keptCount = 0;
        // Strip s spans base columns s*stripWidth up to (s+1)*stripWidth; a width of 640 gives
        // 106, so the strips span columns 0 to 636.
        const int stripWidth = image.width / kStrips;
        for (int s = 0; s < kStrips; ++s) {
            const float a = static_cast<float>(s * stripWidth);
            const float b = static_cast<float>((s + 1) * stripWidth);
            OrbMargins margins;
            // Base columns become level margins by dividing by the scale. For level 1 of 640
            // (width 480, scale about 1.333), strip 0 gives left 0 and right 480 - 79.5, truncated
            // to 400.
            margins.left = static_cast<int>(a / scaleX);
            margins.right = static_cast<int>(static_cast<float>(width) - b / scaleX);
            // Vertically the strip spans the whole level: height 360 minus 480 / 1.333 leaves a
            // bottom margin of 0.
            margins.top = static_cast<int>(0.0f / scaleY);
            margins.bottom =
                static_cast<int>(static_cast<float>(height) - static_cast<float>(image.height) / scaleY);
            if (j >= 2) {
                margins = insideBorder(margins);
            }
            // Each corner takes two shorts, so this strip's corners go after the corners found by
            // earlier strips, and the capacity left is counted in corners.
            unsigned short* stripCorners = scratch.corners.data + 2 * found;
            const int stripFound =
                orb_fast(scratch.smoothed.data, stripCorners, kRecognitionThreshold, width, height, margins.left,
                         margins.right, margins.top, margins.bottom, view ? &*view : nullptr, false,
                         scratch.cornerCapacity - static_cast<std::size_t>(found));
            orb_response(scratch.smoothed.data, stripCorners, scratch.responseMap.data, stripFound, width);
            // Suppression sees only this strip's corners, so close corners on either side of a
            // strip edge can both be kept. The integer share of the budget drops the remainder:
            // 100 gives 16 per strip, 96 in all.
            keptCount += orb_nonmax_radix(stripCorners, scratch.responseMap.data, kept.data + 2 * keptCount, stripFound,
                                    radii[j], width, height, budgets[j] / kStrips);
            found += stripFound;
        }
        describeKept(scratch, kept.data, found, keptCount, width, scaleX, scaleY, orb_descriptors, keypoints[j]);
    }

    // Runs after every level has been searched, using the pyramid buffers and the widths computed
    // above.
    for (std::size_t j = 0; j < n; ++j) {
        fillLevelImage(levels[j], widths[j], heights[j], pixelsOf(j));
    }
    writeOrbOutputs(keypoints, levels, points, descriptors);
    return true;
}

}  // namespace cmp
