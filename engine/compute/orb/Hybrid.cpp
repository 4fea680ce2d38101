#include "engine/compute/orb/Hybrid.h"

#include "engine/compute/kernels/Gaussian.h"
#include "engine/compute/orb/OrbDescriptors.h"
#include "engine/compute/orb/OrbPipelineSteps.h"
#include "engine/compute/kernels/PreparePyramid.h"
#include "engine/compute/kernels/Scharr.h"
#include "engine/foundation/InterestPoint.h"
#include "engine/foundation/Level.h"

#include <cstring>
#include <optional>

namespace cmp {

namespace {

constexpr int kThreshold = 6;

using GradientPair = std::pair<keldra::Layer<short>, keldra::Layer<short>>;

GradientPair newGradientPair(int width, int height) {
    return {keldra::Layer<short>(width, height, nullptr, keldra::FrameColorSpace::Grey),
            keldra::Layer<short>(width, height, nullptr, keldra::FrameColorSpace::Grey)};
}

}  // namespace

bool hybrid_CPU(keldra::BaseLayer<unsigned char>& image, std::vector<keldra::Level>& levels,
                std::vector<keldra::InterestPoint>& points, keldra::Layer<unsigned char>& descriptors,
                std::vector<int> radii, int budget, std::vector<GradientPair>& gradients,
                ovrix::sdk::Rectangle<int> const* roi, keldra::ScaledSubImage<unsigned char>* mask, bool nonZeroMask,
                bool wrongRounding) {
    const std::size_t n = levels.size();
    if (!checkPipelineArguments("hybrid", image.width, image.height, n, radii.size())) {
        return false;
    }

    gradients.clear();
    gradients.push_back(newGradientPair(image.width, image.height));
    const auto pyramid = preparePyramid(image, levels);
    // Level 0 is the base image itself, whatever its level record holds.
    const auto widthOf = [&](std::size_t i) { return i == 0 ? image.width : levels[i].image.width; };
    const auto heightOf = [&](std::size_t i) { return i == 0 ? image.height : levels[i].image.height; };
    for (std::size_t i = 1; i < n; ++i) {
        gradients.push_back(newGradientPair(widthOf(i), heightOf(i)));
    }

    std::vector<int> budgets;
    octaveBudgets(levels, budget, budgets);

    const OrbDescriptorKernel describe = wrongRounding ? orb_descriptors_wrong_rounding : orb_descriptors;
    std::vector<OrbLevelKeypoints> keypoints(n);
    for (std::size_t j = 0; j < n; ++j) {
        const int width = widthOf(j);
        const int height = heightOf(j);
        const float scaleX = levels[j].scaleFactors[0];
        const float scaleY = levels[j].scaleFactors[1];
        const unsigned long pixels = static_cast<unsigned long>(width) * height;
        OrbLevelScratch scratch(pixels);
        // The gradients read the two outer rows and columns, which the smoothing leaves alone:
        // they are zero on every level, so that the gradient images depend on the image only.
        std::memset(scratch.smoothed.data, 0, pixels);
        gaussian_reference(pyramid[j]->data, scratch.smoothed.data, width, height);

        OrbMargins margins;
        if (roi != nullptr && j <= 1) {
            margins = roiMargins(*roi, image.width, image.height, width, height, scaleX, scaleY, false);
        }
        std::optional<keldra::ScaledSubImage<unsigned char>> view;
        if (mask != nullptr) {
            view.emplace(levelMaskView(*mask, image.width, width));
        }

        findLevelKeypoints(scratch, width, height, kThreshold, margins, view ? &*view : nullptr, nonZeroMask,
                           radii[j], budgets[j], scaleX, scaleY, describe, keypoints[j]);

        scharr(scratch.smoothed.data, gradients[j].first.data, gradients[j].second.data, width, height);
    }

    // The upper levels already hold their pyramid pixels; level 0 gets the base image's.
    fillLevelImage(levels[0], image.width, image.height, image.data);
    writeOrbOutputs(keypoints, levels, points, descriptors);
    return true;
}

}  // namespace cmp
