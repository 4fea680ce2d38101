/*
 * Checks an image's pixel buffer against its size and scale when it is constructed, then reports
 * its size in points.
 */
#include "platform/compat/uikit/UIImage.h"

#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>

UIImage::UIImage(int pixelWidth, int pixelHeight, std::vector<uint8_t> rgba, CGFloat scale)
    : _width(pixelWidth), _height(pixelHeight), _rgba(std::move(rgba)), _scale(scale) {
    // Negatives are refused before the cast to uint64_t below, where they would wrap.
    if (pixelWidth < 0 || pixelHeight < 0) {
        throw std::invalid_argument("UIImage: negative size " + std::to_string(pixelWidth) + " x " +
                                    std::to_string(pixelHeight));
    }
    // Computed in 64 bits so large sizes do not overflow. For example, 2 x 3 pixels need 24 bytes.
    const uint64_t expected = static_cast<uint64_t>(pixelWidth) * static_cast<uint64_t>(pixelHeight) * 4u;
    if (_rgba.size() != expected) {
        throw std::invalid_argument("UIImage: " + std::to_string(pixelWidth) + " x " + std::to_string(pixelHeight) +
                                    " RGBA needs " + std::to_string(expected) + " bytes, got " +
                                    std::to_string(_rgba.size()));
    }
    if (!std::isfinite(scale) || scale <= 0) {
        throw std::invalid_argument("UIImage: the scale must be positive");
    }
}

CGSize UIImage::size() const {
    // For example, 750 x 1334 pixels at scale 2 give 375 x 667 points.
    return CGSizeMake(_width / _scale, _height / _scale);
}
