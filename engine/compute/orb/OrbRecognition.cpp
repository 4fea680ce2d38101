/*
 * Runs the ORB pipeline on the CPU over a caller-built pyramid. After the arguments are checked,
 * preparePyramid yields each level's pixels and octaveBudgets splits the keypoint budget. Each
 * level is then smoothed, bounded by region margins and an optional mask view, and searched by
 * findLevelKeypoints into its own keypoint record. writeOrbOutputs merges the records into points
 * and descriptors. Last, each level's threshold is nudged in place from that level's raw corner
 * count, so repeated calls on similar frames settle the thresholds.
 */
#include "engine/compute/orb/OrbRecognition.h"

#include "engine/compute/kernels/Gaussian.h"
#include "engine/compute/orb/OrbDescriptors.h"
#include "engine/compute/orb/OrbPipelineSteps.h"
#include "engine/compute/kernels/PreparePyramid.h"
#include "engine/foundation/InterestPoint.h"
#include "engine/foundation/Level.h"

#include <algorithm>
#include <optional>

namespace cmp {

namespace {

constexpr int kTargetCornersPerKeypoint = 15;

}  // namespace

bool orb_recognition_CPU(bool wideThresholdRange, keldra::BaseLayer<unsigned char>& image,
                         std::vector<keldra::Level>& levels, std::vector<keldra::InterestPoint>& points,
                         keldra::Layer<unsigned char>& descriptors, const std::vector<int>& radii, std::vector<int>& thresholds,
                         int budget, ovrix::sdk::Rectangle<int> const* roi,
                         keldra::ScaledSubImage<unsigned char>* mask, bool nonZeroMask, bool wrongRounding) {
    const std::size_t n = levels.size();
    // The smaller of the two counts is checked, since both vectors are indexed by level below.
    if (!checkPipelineArguments("orb_recognition", image.width, image.height, n,
                                std::min(radii.size(), thresholds.size()))) {
        return false;
    }

    const auto pyramid = preparePyramid(image, levels);

    // Level 0 is the base image itself, whatever its level record holds.
    const auto widthOf = [&](std::size_t i) { return i == 0 ? image.width : levels[i].image.width; };
    const auto heightOf = [&](std::size_t i) { return i == 0 ? image.height : levels[i].image.height; };

    PooledArray<int> budgets(n);
    octaveBudgets(levels, budget, budgets);

    const OrbDescriptorKernel describe = wrongRounding ? orb_descriptors_wrong_rounding : orb_descriptors;
    PooledArray<OrbLevelKeypoints> keypoints(n);
    for (std::size_t i = 0; i < n; ++i) {
        const int width = widthOf(i);
        const int height = heightOf(i);
        const float scaleX = levels[i].scaleFactors[0];
        const float scaleY = levels[i].scaleFactors[1];
        const unsigned long pixels = levelPixels(image, i, width, height);
        OrbLevelScratch scratch(pixels);

        gaussian_reference(pyramid[i]->data, scratch.smoothed.data, width, height);

        OrbMargins margins;
        if (roi != nullptr) {
            margins = roiMargins(*roi, image.width, image.height, width, height, scaleX, scaleY, i >= 2);
        }
        // The view must outlive the findLevelKeypoints call, which gets a pointer to it, or null
        // when there is no mask.
        std::optional<keldra::ScaledSubImage<unsigned char>> view;
        if (mask != nullptr) {
            view.emplace(levelMaskView(*mask, image.width, width));
        }

        findLevelKeypoints(scratch, width, height, thresholds[i], margins, view ? &*view : nullptr, nonZeroMask,
                           radii[i], budgets[i], scaleX, scaleY, describe, keypoints[i]);
    }

    writeOrbOutputs(keypoints, levels, points, descriptors);

    const int low = wideThresholdRange ? 2 : 6;
    const int high = wideThresholdRange ? 100 : 70;
    for (std::size_t i = 0; i < n; ++i) {
        const float target = static_cast<float>(kTargetCornersPerKeypoint * budgets[i]);
        const float found = static_cast<float>(keypoints[i].rawCount);
        // Held as long so that stepping past the int range cannot overflow before the clamp.
        long threshold = thresholds[i];
        // Within 10% of the target nothing changes. Example: a budget of 100 gives a target of
        // 1500; 1300 raw corners (below 1350) lower the threshold by one, and 1700 (above 1650)
        // raise it. A zero budget makes the target 0, so any corners raise the threshold and none
        // leave it unchanged.
        if (0.9f * target > found) {
            --threshold;
        } else if (found > 1.1f * target) {
            ++threshold;
        }
        // The clamp can undo a step: in the narrow range, 6 lowered to 5 returns to 6.
        thresholds[i] = static_cast<int>(std::clamp<long>(threshold, low, high));
    }
    return true;
}

}  // namespace cmp
