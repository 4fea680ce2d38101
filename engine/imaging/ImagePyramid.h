#pragma once

#include "engine/foundation/Image.h"
#include "engine/imaging/LayerPyramid.h"

namespace keldra {

// The simple halving pyramid of the image tracker's patch model: level 0 is a grey copy of the
// source, every further level halves the one before (odd last rows and columns dropped).
// No shared state; a pyramid is used by one thread at a time.
class ImagePyramid : public LayerPyramid<Image<unsigned char>> {
public:
    ImagePyramid() = default;

    // Rebuilds the pyramid from a one-channel source: `levelCount` levels (level 0 is always
    // made), each level optionally smoothed with Image::blur of size 3. The data always come
    // from halving, so `scale` is 0.5 in every use; it only sets `inverseScale`.
    void buildPyramid(BaseLayer<unsigned char>& source, float scale, int levelCount, bool blur);
};

}  // namespace keldra
