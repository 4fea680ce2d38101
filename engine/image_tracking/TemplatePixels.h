#pragma once

// What the template optimiser's stages share: pixel access of the template levels and the
// warped image, the level choice, the verification grid's cells and running moments.

#include "engine/foundation/Image.h"
#include "engine/foundation/Layer.h"
#include "engine/image_tracking/SBImage.h"
#include "engine/image_tracking/TemplateOptimizer.h"

#include <TooN/se3.h>

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace keldra::template_pixels {

using Matrix3 = TemplateOptimizer::Matrix3;

// The template levels the automatic level choice of `optimize` picks from.
inline constexpr int kAutomaticLevels = 3;
// The keyframe level `optimize` aligns against.
inline constexpr int kOptimizeFrameLevel = 1;

inline std::size_t areaOf(int width, int height) {
    return width > 0 && height > 0 ? static_cast<std::size_t>(width) * static_cast<std::size_t>(height) : 0;
}

inline bool hasArea(const BaseLayer<unsigned char>& layer) {
    return layer.data != nullptr && layer.width > 0 && layer.height > 0;
}

template <typename T>
inline bool hasSize(const BaseLayer<T>& layer, int width, int height) {
    return layer.data != nullptr && layer.width == width && layer.height == height;
}

// The first element of row y, without the virtual pixel access of the per-pixel loops.
template <typename T>
inline const T* rowOf(const BaseLayer<T>& layer, int y) {
    return layer.data + static_cast<std::ptrdiff_t>(y) * layer.stride * layer.channels;
}

// The pose with its rotation re-orthonormalised row by row (Gram-Schmidt). TooN asserts on a
// rotation that does not orthonormalise; a pose that is not finite is left as it is and gives a
// homography that samples nothing.
inline TooN::SE3<float> orthonormalised(TooN::SE3<float> pose) {
    const Matrix3 rotation = pose.get_rotation().get_matrix();
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 3; ++column) {
            if (!std::isfinite(rotation(row, column))) {
                return pose;
            }
        }
    }
    pose.get_rotation().coerce();
    return pose;
}

// Whether the template has level `level` with pixels and everything a run reads of it.
inline bool hasLevel(const SBImage& templ, int level) {
    if (level < 0) {
        return false;
    }
    const std::size_t index = static_cast<std::size_t>(level);
    return index < templ.imagePyramid.levels.size() && index < templ.maskPyramid.levels.size() &&
           index < templ.gradients.size() && index < templ.inverseVariances.size() &&
           hasPixels(templ.imagePyramid.levels[index]);
}

// Of the template's first levels, the one whose pixel count is nearest `area`, the coarser of
// two equally near; -1 when the template has no level.
inline int nearestLevel(const SBImage& templ, double area, int levels) {
    const int available = std::min(levels, static_cast<int>(templ.imagePyramid.levels.size()));
    const auto distance = [&](int k) {
        const Image<unsigned char>& level = templ.imagePyramid.levels[static_cast<std::size_t>(k)];
        return std::abs(area - static_cast<double>(level.height) * level.stride * level.channels);
    };
    for (int k = available - 1; k > 0; --k) {
        if (distance(k) <= distance(k - 1)) {
            return k;
        }
    }
    return available > 0 ? 0 : -1;
}

// A rectangle of template pixels, [x0, x1) x [y0, y1).
struct PixelRect {
    int x0;
    int y0;
    int x1;
    int y1;
};

inline std::size_t cellIndex(int i, int j, int g) {
    return static_cast<std::size_t>(i) * static_cast<std::size_t>(g) + static_cast<std::size_t>(j);
}

inline PixelRect cellRect(int i, int j, int cellWidth, int cellHeight) {
    return {j * cellWidth, i * cellHeight, (j + 1) * cellWidth, (i + 1) * cellHeight};
}

template <typename T>
inline void fillRect(BaseLayer<T>& layer, const PixelRect& rect, T value) {
    for (int y = rect.y0; y < rect.y1; ++y) {
        T* row = layer.data + static_cast<std::ptrdiff_t>(y) * layer.stride;
        std::fill(row + rect.x0, row + rect.x1, value);
    }
}

// Calls visit(W, T) for the pixels of `rect` that have a frame sample and a mask value above 0,
// in row order: W the warped value, T the template value.
template <typename Visit>
inline void forEachValidPixel(const BaseLayer<float>& warped, const BaseLayer<unsigned char>& templ,
                       const BaseLayer<unsigned char>* mask, const PixelRect& rect, Visit visit) {
    for (int y = rect.y0; y < rect.y1; ++y) {
        const float* sampled = rowOf(warped, y);
        const unsigned char* templateRow = rowOf(templ, y);
        const unsigned char* maskRow = mask != nullptr ? rowOf(*mask, y) : nullptr;
        for (int x = rect.x0; x < rect.x1; ++x) {
            if (sampled[x] >= TemplateOptimizer::kValidSampleFloor &&
                (maskRow == nullptr || maskRow[static_cast<std::ptrdiff_t>(x) * mask->channels] != 0)) {
                visit(sampled[x], static_cast<float>(templateRow[static_cast<std::ptrdiff_t>(x) * templ.channels]));
            }
        }
    }
}

// Running mean and sum of squared deviations (Welford).
template <typename Real>
struct RunningMoments {
    void add(Real value) {
        ++count;
        const Real before = value - mean;
        mean += before / static_cast<Real>(count);
        squares += before * (value - mean);
    }
    // The sample deviation; 0 with fewer than 2 values.
    Real deviation() const {
        return count >= 2 ? std::sqrt(squares / static_cast<Real>(count - 1)) : Real(0);
    }

    int count = 0;
    Real mean = 0;
    Real squares = 0;
};

}  // namespace keldra::template_pixels
