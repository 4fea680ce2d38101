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

// Where template pixel (x, y) lands in the frame: (X, Y), and q2 > 0 when it lies in front of
// the camera.
struct FramePosition {
    float x;
    float y;
    bool inFront;
};

class TemplateToFrame {
public:
    TemplateToFrame(const Matrix3& homography, float offsetX, float offsetY)
        : _h(homography), _offsetX(offsetX), _offsetY(offsetY) {}

    FramePosition at(int x, int y) const {
        const float px = static_cast<float>(x) + _offsetX;
        const float py = static_cast<float>(y) + _offsetY;
        const float q0 = _h(0, 0) * px + _h(0, 1) * py + _h(0, 2);
        const float q1 = _h(1, 0) * px + _h(1, 1) * py + _h(1, 2);
        const float q2 = _h(2, 0) * px + _h(2, 1) * py + _h(2, 2);
        return {q0 / q2 - _offsetX, q1 / q2 - _offsetY, q2 > 0.0f};
    }

private:
    const Matrix3& _h;
    float _offsetX;
    float _offsetY;
};

// Pixels of a width x height template level to frame positions through `homography` (which must
// outlive the mapping): a level narrower than `sourceWidth` is sampled at the centres of the
// source pixels it was reduced from.
inline TemplateToFrame levelToFrame(const Matrix3& homography, int width, int height, int sourceWidth) {
    float offsetX = 0.0f;
    float offsetY = 0.0f;
    if (width < sourceWidth) {
        const float w = static_cast<float>(width);
        const float h = static_cast<float>(height);
        offsetX = width > height ? 0.5f : 0.5f * w / h;
        offsetY = width > height ? 0.5f * h / w : 0.5f;
    }
    return TemplateToFrame(homography, offsetX, offsetY);
}

// Whether a sample at `p` reads only pixels of a width x height frame, with `near` and `far`
// pixels to spare. Positions that are not finite fail every comparison.
inline bool inside(const FramePosition& p, int width, int height, float near, float far) {
    return p.inFront && p.x >= near && p.y >= near && p.x + far < static_cast<float>(width) &&
           p.y + far < static_cast<float>(height);
}

// Bilinear sample at (x, y) >= (0, 0), where truncation is the floor.
inline float bilinear(const BaseLayer<unsigned char>& frame, float x, float y) {
    const int ix = static_cast<int>(x);
    const int iy = static_cast<int>(y);
    const float fx = x - static_cast<float>(ix);
    const float fy = y - static_cast<float>(iy);
    const std::ptrdiff_t right = frame.channels;
    const unsigned char* top = rowOf(frame, iy) + ix * right;
    const unsigned char* bottom = rowOf(frame, iy + 1) + ix * right;
    const float upper = (1.0f - fx) * static_cast<float>(top[0]) + fx * static_cast<float>(top[right]);
    const float lower = (1.0f - fx) * static_cast<float>(bottom[0]) + fx * static_cast<float>(bottom[right]);
    return (1.0f - fy) * upper + fy * lower;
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
