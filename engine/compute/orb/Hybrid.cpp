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

// Makes `layer` a new-looking gradient image of width x height: zero wherever the Scharr kernel
// does not write (row 0, the last three rows, column 0 and the last three columns; all of it for
// an image under 5 x 5). The caller's layer keeps its block when it has that size and no other
// layer shares it; clearing the frame then gives what a new zero-filled layer would.
void prepareGradientLayer(keldra::Layer<short>& layer, int width, int height) {
    const bool reuse = layer.ownsPixelsAlone() && layer.width == width && layer.stride == width &&
                       layer.height == height && layer.channels == 1 &&
                       layer.colorSpace == keldra::FrameColorSpace::Grey;
    if (!reuse) {
        layer = keldra::Layer<short>(width, height, nullptr, keldra::FrameColorSpace::Grey);
        return;
    }
    const std::size_t rowBytes = static_cast<std::size_t>(width) * sizeof(short);
    if (width < 5 || height < 5) {
        std::memset(layer.data, 0, rowBytes * static_cast<std::size_t>(height));
        return;
    }
    std::memset(layer.data, 0, rowBytes);
    for (int y = 1; y <= height - 4; ++y) {
        short* row = layer.data + static_cast<std::ptrdiff_t>(y) * width;
        row[0] = 0;
        row[width - 3] = 0;
        row[width - 2] = 0;
        row[width - 1] = 0;
    }
    std::memset(layer.data + static_cast<std::ptrdiff_t>(height - 3) * width, 0, 3 * rowBytes);
}

}  // namespace

bool hybrid_CPU(keldra::BaseLayer<unsigned char>& image, std::vector<keldra::Level>& levels,
                std::vector<keldra::InterestPoint>& points, keldra::Layer<unsigned char>& descriptors,
                const std::vector<int>& radii, int budget, std::vector<GradientPair>& gradients,
                ovrix::sdk::Rectangle<int> const* roi, keldra::ScaledSubImage<unsigned char>* mask, bool nonZeroMask,
                bool wrongRounding) {
    const std::size_t n = levels.size();
    if (!checkPipelineArguments("hybrid", image.width, image.height, n, radii.size())) {
        return false;
    }

    const auto pyramid = preparePyramid(image, levels);
    // Level 0 is the base image itself, whatever its level record holds.
    const auto widthOf = [&](std::size_t i) { return i == 0 ? image.width : levels[i].image.width; };
    const auto heightOf = [&](std::size_t i) { return i == 0 ? image.height : levels[i].image.height; };
    gradients.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        prepareGradientLayer(gradients[i].first, widthOf(i), heightOf(i));
        prepareGradientLayer(gradients[i].second, widthOf(i), heightOf(i));
    }

    PooledArray<int> budgets(n);
    octaveBudgets(levels, budget, budgets);

    const OrbDescriptorKernel describe = wrongRounding ? orb_descriptors_wrong_rounding : orb_descriptors;
    PooledArray<OrbLevelKeypoints> keypoints(n);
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
