#include "engine/compute/kernels/PreparePyramid.h"

#include "engine/compute/kernels/Subsample.h"
#include "engine/foundation/Level.h"

namespace cmp {

using keldra::FrameColorSpace;
using keldra::Level;
using keldra::SubSampling;

std::vector<std::shared_ptr<Buffer<unsigned char>>> preparePyramid(keldra::BaseLayer<unsigned char>& base,
                                                                   std::vector<Level>& levels) {
    std::vector<std::shared_ptr<Buffer<unsigned char>>> buffers(levels.size());
    if (levels.empty()) {
        return buffers;
    }
    buffers[0] = Buffer<unsigned char>::wrap(base.ptr(0, 0));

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

        buffers[k] = std::make_shared<Buffer<unsigned char>>(static_cast<unsigned long>(newWidth) * newHeight);
        if (half) {
            subsample_1_2(buffers[from]->data, buffers[k]->data, fromWidth, fromHeight);
        } else {
            subsample_2_3(buffers[from]->data, buffers[k]->data, fromWidth, fromHeight);
        }

        levels[k].scaleFactors = TooN::makeVector(static_cast<float>(static_cast<double>(base.width) / newWidth),
                                                  static_cast<float>(static_cast<double>(base.height) / newHeight));
        levels[k].image.resize(newWidth, newHeight, buffers[k]->data, 0, FrameColorSpace::Grey);
    }
    return buffers;
}

}  // namespace cmp
