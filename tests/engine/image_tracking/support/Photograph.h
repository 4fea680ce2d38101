#pragma once

#include "common/core/FreeImageLifetime.h"
#include "engine/foundation/Image.h"
#include "tests/engine/image_tracking/support/KeyFrameScene.h"

#include <string>

namespace keldra::test {

// Real photographs as targets: the sample pictures Debian's opencv-doc package installs.

inline const char* const kPhotographFolder = "/usr/share/doc/opencv-doc/examples/data/";

// The width x height pixels from (x, y) on of the photograph `name` in that folder, in grey;
// empty when the picture is missing, cannot be decoded or does not hold the crop.
inline Image<unsigned char> photographCrop(const std::string& name, int x, int y, int width, int height) {
    ovrix::common_code::InitializeFreeImageIfNeeded();
    Image<unsigned char> loaded;
    Image<unsigned char>::loadFromFile(kPhotographFolder + name, loaded);
    ovrix::common_code::DeInitialiseFreeImageIfNeeded();
    Image<unsigned char> grey;
    if (loaded.data != nullptr) {
        Image<unsigned char>::convertToGreyscale(loaded, grey);
    }
    if (grey.data == nullptr || x < 0 || y < 0 || x + width > grey.width || y + height > grey.height) {
        return {};
    }
    Image<unsigned char> crop(width, height, nullptr, FrameColorSpace::Grey);
    for (int row = 0; row < height; ++row) {
        for (int column = 0; column < width; ++column) {
            *crop.ptr(column, row) = *grey.ptr(x + column, y + row);
        }
    }
    return crop;
}

// The target of the seeded-start alignments on a real picture: the kTargetWidth x kTargetHeight
// middle of graf1.png, a painted wall of strokes, letters and flat colour; empty without it.
inline Image<unsigned char> graffitiTarget() {
    return photographCrop("graf1.png", 272, 224, kTargetWidth, kTargetHeight);
}

}  // namespace keldra::test
