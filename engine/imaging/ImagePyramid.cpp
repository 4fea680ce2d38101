/*
 * Builds a stack of grey levels from one source: the first is a grey copy of the source's rows,
 * and each further level halves the one before it with ir_subsample2x, optionally followed by a
 * 3-wide blur. Every level, the first included, goes through addLayer. The base size, the
 * truncated inverse of the scale and the requested count are stored beside the levels.
 */
#include "engine/imaging/ImagePyramid.h"

#include "engine/imaging/ImageRoutines.h"

#include <algorithm>
#include <cmath>

namespace keldra {

namespace {

// trunc(1 / scale), or 0 where that is no 32-bit integer.
int inverseOf(float scale) {
    const float inverse = 1.0f / scale;
    // For example, a scale of 0.3 gives 3.33 and so 3, while a scale of 0 gives an infinite
    // inverse and so 0.
    if (!std::isfinite(inverse) || inverse >= 2147483648.0f || inverse <= -2147483649.0f) {
        return 0;
    }
    return static_cast<int>(inverse);
}

}  // namespace

void ImagePyramid::buildPyramid(BaseLayer<unsigned char>& source, float scale, int requestedLevels, bool blur) {
    levels.clear();
    baseWidth = source.width;
    baseHeight = source.height;
    inverseScale = inverseOf(scale);
    levelCount = requestedLevels;

    const int width = std::max(source.width, 0);
    const int height = std::max(source.height, 0);
    Image<unsigned char> base(width, height, nullptr, FrameColorSpace::Grey);
    if (source.data != nullptr && width > 0 && height > 0) {
        // Grey bytes of each row; rows of wider or strided sources are read where they lie.
        const bool packed = source.stride == source.width && source.channels == 1;
        base.resize(width, height, source.data, packed ? 0 : source.stride * source.channels, FrameColorSpace::Grey);
    }
    addLayer(base);

    // A requested count of 1 or less leaves the first level only.
    for (int i = 1; i < requestedLevels; ++i) {
        const Image<unsigned char>& previous = levels.back();
        // Odd sizes lose their last column or row, so 5 by 3 becomes 2 by 1.
        Image<unsigned char> level(previous.width / 2, previous.height / 2, nullptr, FrameColorSpace::Grey);
        if (level.data != nullptr) {
            ir_subsample2x(level.data, previous.data, previous.width, previous.width * previous.height);
        }
        if (blur) {
            Image<unsigned char> smoothed;
            Image<unsigned char>::blur(level, smoothed, 3);
            level = smoothed;
        }
        addLayer(level);
    }
}

}  // namespace keldra
