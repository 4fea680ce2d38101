#include "engine/image_tracking/SBImage.h"

#include <algorithm>
#include <cstdint>

namespace keldra {

namespace {

// Half the side of the window of the local variance.
constexpr int kVarianceRadius = 5;
// Pixels next to a level's edge that have no gradient.
constexpr int kGradientBorder = 2;

// The reduced size of a source: a quarter of each side for sources wider or taller than 639
// pixels, a half for sources exactly 320 wide or high, else the source's own size.
void reducedSize(int width, int height, int& reducedWidth, int& reducedHeight) {
    int divisor = 1;
    if (width > 639 || height > 639) {
        divisor = 4;
    } else if (width == 320 || height == 320) {
        divisor = 2;
    }
    reducedWidth = width / divisor;
    reducedHeight = height / divisor;
}

// One inverse local variance per pixel of `level`, raster order. The window sums come from
// column sums that slide down the rows and a window sum that slides along each row, so each
// pixel costs the same whatever the window's size. The sum of squared deviations from the
// single-precision mean mu is taken as sum(p^2) - 2 mu sum(p) + c mu^2 in double precision,
// where every term is exact or nearly so.
std::vector<float> inverseLocalVariances(const BaseLayer<unsigned char>& level) {
    const int width = std::max(level.width, 0);
    const int height = std::max(level.height, 0);
    std::vector<float> values;
    values.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    if (width == 0 || height == 0) {
        return values;
    }
    std::vector<std::int64_t> columnSums(static_cast<std::size_t>(width), 0);
    std::vector<std::int64_t> columnSquares(static_cast<std::size_t>(width), 0);
    const auto addRow = [&](int y, int sign) {
        const unsigned char* row = level.ptr(0, y);
        for (int x = 0; x < width; ++x) {
            const std::int64_t p = row[static_cast<std::ptrdiff_t>(x) * level.channels];
            columnSums[static_cast<std::size_t>(x)] += sign * p;
            columnSquares[static_cast<std::size_t>(x)] += sign * p * p;
        }
    };
    int top = 0;
    int bottom = -1;
    for (int y = 0; y < height; ++y) {
        const int y0 = std::max(y - kVarianceRadius, 0);
        const int y1 = std::min(y + kVarianceRadius, height - 1);
        while (bottom < y1) {
            addRow(++bottom, 1);
        }
        while (top < y0) {
            addRow(top++, -1);
        }
        const int rows = y1 - y0 + 1;
        std::int64_t sum = 0;
        std::int64_t squares = 0;
        int left = 0;
        int right = -1;
        for (int x = 0; x < width; ++x) {
            const int x0 = std::max(x - kVarianceRadius, 0);
            const int x1 = std::min(x + kVarianceRadius, width - 1);
            while (right < x1) {
                ++right;
                sum += columnSums[static_cast<std::size_t>(right)];
                squares += columnSquares[static_cast<std::size_t>(right)];
            }
            while (left < x0) {
                sum -= columnSums[static_cast<std::size_t>(left)];
                squares -= columnSquares[static_cast<std::size_t>(left)];
                ++left;
            }
            const int count = rows * (x1 - x0 + 1);
            const float mean = static_cast<float>(sum) / static_cast<float>(count);
            const double deviations = static_cast<double>(squares) - 2.0 * mean * static_cast<double>(sum) +
                                      static_cast<double>(count) * mean * static_cast<double>(mean);
            const float variance = count >= 2 ? static_cast<float>(deviations / (count - 1)) : 0.0f;
            values.push_back(variance != 0.0f ? 1.0f / variance : 1.0f);
        }
    }
    return values;
}

}  // namespace

bool hasPixels(const BaseLayer<unsigned char>& layer) {
    return layer.data != nullptr && static_cast<long long>(layer.stride) * layer.height * layer.channels != 0;
}

SBImage::SBImage(const Image<unsigned char>& image, const Image<unsigned char>& mask, int levelCount)
    : sourceWidth(image.width), sourceHeight(image.height) {
    // A mask that does not cover the image pixel for pixel cannot say which of them are usable.
    const bool maskFits = hasPixels(mask) && mask.width == image.width && mask.height == image.height;
    Image<unsigned char> workingMask;
    if (maskFits) {
        workingMask = mask;
    } else {
        workingMask = Image<unsigned char>(std::max(image.width, 0), std::max(image.height, 0), nullptr,
                                           FrameColorSpace::Grey);
        if (workingMask.data != nullptr) {
            std::fill_n(workingMask.data, static_cast<std::size_t>(workingMask.width) * workingMask.height, 1);
        }
    }

    Image<unsigned char> workingImage = image;
    int width = 0;
    int height = 0;
    reducedSize(image.width, image.height, width, height);
    if (width != image.width || height != image.height) {
        Image<unsigned char> reducedImage;
        Image<unsigned char> reducedMask;
        Image<unsigned char>::scaleImage(image, reducedImage, width, height);
        Image<unsigned char>::scaleImage(workingMask, reducedMask, width, height);
        workingImage = reducedImage;
        workingMask = reducedMask;
    }

    // The pyramids copy their base level, so the mask border below stays in the template.
    imagePyramid.buildPyramid(workingImage, 0.5f, levelCount, false);
    maskPyramid.buildPyramid(workingMask, 0.5f, levelCount, false);
    inverseVariances.reserve(imagePyramid.levels.size());
    for (const Image<unsigned char>& level : imagePyramid.levels) {
        inverseVariances.push_back(inverseLocalVariances(level));
    }
    makeTemplateGradients();
}

SBImage::~SBImage() = default;

void SBImage::makeTemplateGradients() {
    gradients.resize(imagePyramid.levels.size());
    for (std::size_t k = 0; k < imagePyramid.levels.size(); ++k) {
        const Image<unsigned char>& level = imagePyramid.levels[k];
        Layer<std::array<float, 2>>& gradient = gradients[k];
        const int width = std::max(level.width, 0);
        const int height = std::max(level.height, 0);
        gradient.resize(width, height, nullptr, 0, FrameColorSpace::Grey);
        Image<unsigned char>* mask = k < maskPyramid.levels.size() ? &maskPyramid.levels[k] : nullptr;
        const bool maskFits =
            mask != nullptr && mask->data != nullptr && mask->width == width && mask->height == height;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                std::array<float, 2>& g = *gradient.ptr(x, y);
                const bool inside = x >= kGradientBorder && x < width - kGradientBorder && y >= kGradientBorder &&
                                    y < height - kGradientBorder;
                if (inside) {
                    g = {static_cast<float>(*level.ptr(x + 1, y)) - static_cast<float>(*level.ptr(x - 1, y)),
                         static_cast<float>(*level.ptr(x, y + 1)) - static_cast<float>(*level.ptr(x, y - 1))};
                    continue;
                }
                g = {0.0f, 0.0f};
                if (maskFits) {
                    *mask->ptr(x, y) = 0;
                }
            }
        }
    }
}

}  // namespace keldra
