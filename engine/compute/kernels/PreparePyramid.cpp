#include "engine/compute/kernels/PreparePyramid.h"

#include "engine/compute/kernels/Subsample.h"
#include "engine/foundation/Level.h"

namespace cmp {

using keldra::FrameColorSpace;
using keldra::Level;
using keldra::SubSampling;

namespace {

void fillPyramid(keldra::BaseLayer<unsigned char>& base, std::vector<Level>& levels, PyramidBuffers& buffers) {
    if (levels.empty()) {
        return;
    }

    Level& first = levels[0];
    first.scaleFactors = TooN::makeVector(1.0f, 1.0f);
    if (static_cast<long>(first.image.height) * first.image.stride * first.image.channels == 0) {
        first.image.resize(base.width, base.height, base.data, 0, FrameColorSpace::Grey);
    }

    for (std::size_t k = 1; k < levels.size(); ++k) {
        const bool half = levels[k].subSampling == SubSampling::Half;
        // Half after a two-thirds step halves the level before that step. Level 1 has no such
        // level, so there it halves level 0 whatever level 0's code says.
        const bool halfOfEarlier = half && k >= 2 && levels[k - 1].subSampling == SubSampling::TwoThirds;
        const std::size_t from = halfOfEarlier ? k - 2 : k - 1;
        const int fromWidth = levels[from].image.width;
        const int fromHeight = levels[from].image.height;
        const int newWidth = half ? fromWidth / 2 : fromWidth / 3 * 2;
        const int newHeight = half ? fromHeight / 2 : fromHeight / 3 * 2;

        unsigned char* pixels = buffers.makeLevel(k, static_cast<unsigned long>(newWidth) * newHeight);
        if (half) {
            subsample_1_2(buffers[from]->data, pixels, fromWidth, fromHeight);
        } else {
            subsample_2_3(buffers[from]->data, pixels, fromWidth, fromHeight);
        }

        levels[k].scaleFactors = TooN::makeVector(static_cast<float>(static_cast<double>(base.width) / newWidth),
                                                  static_cast<float>(static_cast<double>(base.height) / newHeight));
        levels[k].image.resize(newWidth, newHeight, pixels, 0, FrameColorSpace::Grey);
    }
}

}  // namespace

PyramidBuffers preparePyramid(keldra::BaseLayer<unsigned char>& base, std::vector<Level>& levels) {
    return PyramidBuffers(base.ptr(0, 0), levels.size(),
                          [&](PyramidBuffers& buffers) { fillPyramid(base, levels, buffers); });
}

}  // namespace cmp
