#pragma once

#include "engine/compute/pool/PyramidBuffers.h"
#include "engine/foundation/BaseLayer.h"

#include <vector>

namespace keldra {
class Level;
}

namespace cmp {

// Fills the image pyramid `levels` (its size fixed by the caller) from the tightly packed grey
// image `base`, following each level's subsampling: Half makes half of the previous level, any
// code but Half two thirds of it, and Half after a TwoThirds level makes half of the level
// before that one (codes 2, 1, 2, 1 give half octaves). Level 0 gets scale factors (1, 1) and,
// when its image is empty, a copy of the base pixels; a caller-filled level 0 image is kept,
// while the upper levels are still made from the base pixels. Level k gets the base size
// divided by its own size as scale factors.
//
// Returns the buffers holding each level's pixels while the caller works on them: entry 0
// wraps the base pixels, entry k is a pooled buffer of level k. Once the pool is warm and the
// levels' images have their sizes, a call allocates nothing.
PyramidBuffers preparePyramid(keldra::BaseLayer<unsigned char>& base, std::vector<keldra::Level>& levels);

}  // namespace cmp
