#pragma once

#include "engine/foundation/BaseLayer.h"
#include "engine/foundation/FoundationFwd.h"
#include "engine/recognition/BriskLayer.h"

#include <cstdint>
#include <vector>

namespace rororiRodorazi {

// The BRISK scale space of one image: a pyramid of octaves (even layers, scales 1, 2, 4, ...)
// and intra-octaves (odd layers, scales 1.5, 3, 6, ...), and the search for keypoints in it:
// maxima of the OAST 9_16 score within their layer and against the layers above and below,
// refined to a sub-pixel position and a continuous scale.
//
// A scale space may be used for image after image: constructPyramid rebuilds the layers in
// place, so frames of one size allocate nothing once the first has been seen.
class BriskScaleSpace {
public:
    // 2 * octaves layers (an 8-bit count), or one layer when that count is 0.
    explicit BriskScaleSpace(std::uint8_t octaves = 3);

    // Starts over with another octave count, as a new scale space would; keeps the storage.
    void reset(std::uint8_t octaves);

    // Builds the pyramid of the one-channel `image` for keypoints above `threshold`: layer 0 is
    // a copy of it, layer 1 its two-thirds layer, and every further layer the half of the one
    // two below it. Any other input gives layers without corners.
    void constructPyramid(const keldra::BaseLayer<unsigned char>& image, std::uint8_t threshold);

    // Replaces `keypoints` with the keypoints of the pyramid. A candidate is left out where the
    // mask (in use when its stride x height x channels is not 0) holds a byte from 32 to 223 at
    // the candidate's position; positions outside the mask's own width x height keep their
    // candidates. Keypoints carry their position in input-image pixels, the layer they were
    // found in as `level`, 10 x their scale as `size`, angle -1 and the refined score as
    // `response`.
    void getKeypoints(std::vector<keldra::InterestPoint>& keypoints, const keldra::BaseLayer<unsigned char>& mask);

    // Whether the cached score at (x, y) of `layer` is a maximum of its 3 x 3 neighbourhood;
    // equal neighbours are told apart by their smoothed 1-2-1 weighted sums.
    bool isMax2D(int layer, int x, int y) const;
    // Fits a quadratic to the 3 x 3 scores s_i_j at (x + i - 1, y + j - 1) and returns its
    // maximum within the patch, with the maximum's offset in dx, dy.
    static float subpixel2D(int s_0_0, int s_0_1, int s_0_2, int s_1_0, int s_1_1, int s_1_2, int s_2_0, int s_2_1,
                            int s_2_2, float& dx, float& dy);
    // Refines a candidate of `layer` in position and scale against the layers above and below;
    // returns the refined score with the position in input-image pixels and the scale, and
    // whether the candidate is a maximum across the layers.
    float refine3D(int layer, int x, int y, float& x_out, float& y_out, float& scale, bool& ismax);
    // The largest score of the window of the layer above (below) that covers (x, y) of `layer`,
    // refined, with the refined offset back in `layer` pixels (within [-1, 1]). ismax is false,
    // and the result 0, when a sample of the window's top or middle rows exceeds `threshold`.
    float getScoreMaxAbove(int layer, int x, int y, int threshold, bool& ismax, float& dx, float& dy);
    float getScoreMaxBelow(int layer, int x, int y, int threshold, bool& ismax, float& dx, float& dy);

    int layerCount() const { return layers; }
    // Layer i of the pyramid built last; i below layerCount().
    const BriskLayer& layer(int i) const { return pyramid[static_cast<std::size_t>(i)]; }

private:
    // The layers in use are the first `layers`; the rest is storage kept from larger pyramids.
    std::vector<BriskLayer> pyramid;
    int layers = 1;
    std::uint8_t threshold = 0;
};

}  // namespace rororiRodorazi
