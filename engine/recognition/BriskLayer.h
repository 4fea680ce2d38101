#pragma once

#include "engine/foundation/BaseLayer.h"
#include "engine/foundation/Image.h"
#include "engine/recognition/AgastDetector5_8.h"
#include "engine/recognition/OastDetector9_16.h"

#include <cstdint>
#include <vector>

namespace rororiRodorazi {

// One layer of the BRISK pyramid: its 8-bit grey image (rows without gaps), a cache of the
// layer's OAST 9_16 corner scores, where the layer sits in the input image, and the two corner
// detectors sized to it.
//
// A position (x, y) in layer pixels is (x * scale + offset, y * scale + offset) in the input
// image. The finest layer has scale 1 and offset 0; a layer made by halving has twice its
// source's scale, one made by two-thirds sampling 1.5 times, and then offset = 0.5 * scale - 0.5.
//
// Score cache: an entry above 2 is the pixel's score; 0, 1 and 2 mean not known yet, and such a
// score is worked out again, for the threshold asked, when asked for. A stored score is always
// the pixel's OAST score at threshold 0. That score decides the answer at every threshold, so
// it is kept apart once computed: pixels asked for again and again around candidates are
// searched once.
//
// A copy shares the images' pixels and gets detectors of its own holding copies of the source's.
// The rebuild functions make a layer anew in place, keeping the pixel blocks and list storage
// when the size is unchanged, so a pyramid rebuilt frame after frame allocates nothing.
class BriskLayer {
public:
    // 0 x 0, scale 1, offset 0.
    BriskLayer();
    // The finest layer: a copy of the one-channel `image` (read row by row through its stride).
    BriskLayer(const keldra::BaseLayer<unsigned char>& image, float scale, float offset);
    // A coarser layer of `source`: mode 0 halves it to (width / 2) x (height / 2), mode 1 samples
    // it to two thirds, (width / 3 * 2) x (height / 3 * 2).
    BriskLayer(const BriskLayer& source, int mode);

    // As the constructors, in place.
    void rebuild(const keldra::BaseLayer<unsigned char>& image, float scale, float offset);
    void rebuild(const BriskLayer& source, int mode);

    // Runs the 9_16 detector over the whole layer at `threshold`, stores every corner's score in
    // the score cache and returns the corners in raster order. corners() keeps them afterwards.
    const std::vector<CvPoint>& detectCorners(std::uint8_t threshold);
    const std::vector<CvPoint>& corners() const { return oast.corners(); }

    // The layer score at (x, y) for threshold t: 0 within 3 pixels of the border; the cached
    // score when known; otherwise the OAST score when it is at least t, else 0, which is then
    // cached.
    std::uint8_t getScore(int x, int y, std::uint8_t threshold);
    // The layer score interpolated bilinearly between the four pixels around (x, y), truncated
    // (in float arithmetic); at integer positions it is getScore itself.
    std::uint8_t getAgastScore(float x, float y, std::uint8_t threshold);
    // The 5_8 corner score at threshold 0 (not cached): 0 within 2 pixels of the border.
    std::uint8_t getAgastScore5_8(int x, int y);

    // Samples `source` (one channel) to two thirds into `destination`: every 3 x 3 block gives
    // 2 x 2 pixels, each from the block corner nearest to it, that corner's two neighbours along
    // the block's edges and the block centre. Columns and rows beyond the last whole block are
    // not read. A source narrower than 3 pixels or with fewer than 9 pixels leaves `destination`
    // untouched; otherwise it is resized to (width / 3 * 2) x (height / 3 * 2) when it has
    // another size. `destination` must not view the source's pixels.
    static void twothirdsample(const keldra::BaseLayer<unsigned char>& source,
                               keldra::Image<unsigned char>& destination);

    const keldra::Image<unsigned char>& image() const { return img; }
    const keldra::Image<unsigned char>& scores() const { return scoreImage; }
    float scale() const { return layerScale; }
    float offset() const { return layerOffset; }

private:
    // Zeroes the score cache and fits both detectors to the current image, threshold 0.
    void resetScoresAndDetectors();

    keldra::Image<unsigned char> img;
    keldra::Image<unsigned char> scoreImage;
    // 0 while not computed, else 1 + the pixel's OAST score at threshold 0.
    keldra::Image<unsigned char> strengthImage;
    float layerScale = 1.0f;
    float layerOffset = 0.0f;
    OastDetector9_16 oast;
    AgastDetector5_8 agast;
};

}  // namespace rororiRodorazi
