#include "engine/recognition/BriskSampling.h"

#include "engine/foundation/BaseLayer.h"

#include <cstddef>
#include <cstdint>

namespace rororiRodorazi::brisk_sampling {

namespace {

// One-channel layers, read without the virtual accessor: this runs for every sampled pixel.
template <typename T>
const T* rowOf(const keldra::BaseLayer<T>& layer, int y) {
    return layer.data + static_cast<std::ptrdiff_t>(y) * layer.stride;
}

int pixel(const keldra::BaseLayer<unsigned char>& image, int x, int y) {
    return rowOf(image, y)[x];
}

// Sum of the image over columns x0..x1 and rows y0..y1 (inclusive; empty when x1 < x0 or
// y1 < y0). Wrapping unsigned arithmetic: the entries may have wrapped, the window's sum has not.
std::int64_t windowSum(const keldra::BaseLayer<int>& integral, int x0, int y0, int x1, int y1) {
    if (x1 < x0 || y1 < y0) {
        return 0;
    }
    const auto at = [&integral](int x, int y) { return static_cast<std::uint32_t>(rowOf(integral, y)[x]); };
    const std::uint32_t sum = at(x1 + 1, y1 + 1) - at(x0, y1 + 1) - at(x1 + 1, y0) + at(x0, y0);
    return static_cast<std::int64_t>(sum);
}

// The image at (x, y), bilinearly, on the squares' scale of 1024 x the grey value: weights of
// 1024ths per axis, so a uniform grey g reads 1024 g exactly, as a full square does.
int bilinear(const keldra::BaseLayer<unsigned char>& image, float x, float y) {
    const int x0 = static_cast<int>(x);
    const int y0 = static_cast<int>(y);
    const std::int64_t rx = static_cast<int>((x - static_cast<float>(x0)) * 1024.0f);
    const std::int64_t ry = static_cast<int>((y - static_cast<float>(y0)) * 1024.0f);
    const std::int64_t sum = (1024 - rx) * (1024 - ry) * pixel(image, x0, y0) +
                             rx * (1024 - ry) * pixel(image, x0 + 1, y0) +
                             (1024 - rx) * ry * pixel(image, x0, y0 + 1) + rx * ry * pixel(image, x0 + 1, y0 + 1);
    return static_cast<int>((sum + 512) / 1024);
}

// The sample with the weights of its sigma worked out.
inline int sampleWith(const keldra::BaseLayer<unsigned char>& image, const keldra::BaseLayer<int>& integral, float x,
                      float y, float sigma, SquareWeights weights, Path path) {
    if (sigma < 0.5f) {
        return bilinear(image, x, y);
    }
    const int scaling = weights.scaling;
    const int normaliser = weights.normaliser;

    const float x0 = x - sigma;
    const float x1 = x + sigma;
    const float y0 = y - sigma;
    const float y1 = y + sigma;
    // The cut: pixel centres inside the square's rounded edges.
    const int left = static_cast<int>(x0 + 0.5);
    const int right = static_cast<int>(x1 + 0.5);
    const int top = static_cast<int>(y0 + 0.5);
    const int bottom = static_cast<int>(y1 + 0.5);
    // The part of the edge pixels the square covers.
    const float coverLeft = static_cast<float>(left) - x0 + 0.5f;
    const float coverRight = x1 - static_cast<float>(right) + 0.5f;
    const float coverTop = static_cast<float>(top) - y0 + 0.5f;
    const float coverBottom = y1 - static_cast<float>(bottom) + 0.5f;
    const float fullWeight = static_cast<float>(scaling);

    const std::int64_t topLeft = static_cast<int>(coverLeft * coverTop * fullWeight);
    const std::int64_t topRight = static_cast<int>(coverRight * coverTop * fullWeight);
    const std::int64_t bottomRight = static_cast<int>(coverRight * coverBottom * fullWeight);
    const std::int64_t bottomLeft = static_cast<int>(coverLeft * coverBottom * fullWeight);
    const std::int64_t topEdge = static_cast<int>(coverTop * fullWeight);
    const std::int64_t bottomEdge = static_cast<int>(coverBottom * fullWeight);
    const std::int64_t leftEdge = static_cast<int>(coverLeft * fullWeight);
    const std::int64_t rightEdge = static_cast<int>(coverRight * fullWeight);

    std::int64_t sum = topLeft * pixel(image, left, top) + topRight * pixel(image, right, top) +
                       bottomRight * pixel(image, right, bottom) + bottomLeft * pixel(image, left, bottom);

    const int innerColumns = right - left - 1;
    const int innerRows = bottom - top - 1;
    const bool useIntegral = path == Path::Integral || (path == Path::Chosen && innerColumns + innerRows > 2);
    if (useIntegral) {
        sum += topEdge * windowSum(integral, left + 1, top, right - 1, top);
        sum += bottomEdge * windowSum(integral, left + 1, bottom, right - 1, bottom);
        sum += leftEdge * windowSum(integral, left, top + 1, left, bottom - 1);
        sum += rightEdge * windowSum(integral, right, top + 1, right, bottom - 1);
        sum += scaling * windowSum(integral, left + 1, top + 1, right - 1, bottom - 1);
    } else {
        for (int column = left + 1; column < right; ++column) {
            sum += topEdge * pixel(image, column, top) + bottomEdge * pixel(image, column, bottom);
        }
        for (int row = top + 1; row < bottom; ++row) {
            sum += leftEdge * pixel(image, left, row) + rightEdge * pixel(image, right, row);
            const unsigned char* inner = rowOf(image, row);
            for (int column = left + 1; column < right; ++column) {
                sum += static_cast<std::int64_t>(scaling) * inner[column];
            }
        }
    }
    // The weights add up to about 4194304, so the sum of 8-bit pixels fits 32 bits; its division
    // is the faster one then.
    const std::int64_t rounded = sum + normaliser / 2;
    if (rounded >= 0 && rounded <= static_cast<std::int64_t>(UINT32_MAX)) {
        return static_cast<int>(static_cast<std::uint32_t>(rounded) / static_cast<std::uint32_t>(normaliser));
    }
    return static_cast<int>(rounded / normaliser);
}

}  // namespace

SquareWeights squareWeights(float sigma) {
    // Smaller squares are sampled bilinearly, without weights.
    if (sigma < 0.5f) {
        return SquareWeights{0, 0};
    }
    const float area = 4.0f * sigma * sigma;
    const int scaling = static_cast<int>(4194304.0 / area);
    const int normaliser = static_cast<int>(static_cast<float>(scaling) * area / 1024.0f);
    return SquareWeights{scaling, normaliser};
}

int sampleSquare(const keldra::BaseLayer<unsigned char>& image, const keldra::BaseLayer<int>& integral, float x,
                 float y, float sigma, Path path) {
    return sampleWith(image, integral, x, y, sigma, squareWeights(sigma), path);
}

void samplePattern(const keldra::BaseLayer<unsigned char>& image, const keldra::BaseLayer<int>& integral, float x,
                   float y, const PatternOffset* points, const SquareWeights* weights, unsigned count, int* values) {
    for (unsigned i = 0; i < count; ++i) {
        values[i] = sampleWith(image, integral, x + points[i].x, y + points[i].y, points[i].sigma, weights[i],
                               Path::Chosen);
    }
}

}  // namespace rororiRodorazi::brisk_sampling
