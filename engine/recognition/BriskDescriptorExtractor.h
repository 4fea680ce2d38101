#pragma once

#include "engine/foundation/FoundationFwd.h"
#include "engine/recognition/BriskSampling.h"

#include <cstddef>
#include <vector>

namespace keldra {
class FeaturePoint;
template <typename T>
class Image;
}  // namespace keldra

namespace rororiRodorazi {

// BRISK binary descriptors of keypoints in an 8-bit grey image.
//
// The image is sampled at a fixed pattern of points on concentric rings around each keypoint,
// every sample smoothed over a square that grows with its ring. Long-distance point pairs give
// the keypoint's orientation; short-distance pairs give one brightness comparison each, packed
// into the descriptor (bit k in byte k / 8 at position k % 8, least significant first). The
// pattern is precomputed for 48 scales (keypoint sizes 6 to about 113, a factor of 20) and 512
// rotations, so that sampling needs no trigonometry per keypoint; the default pattern gives 512
// short pairs, 870 long pairs and 64-byte descriptors. Descriptors are compared with descriptors
// stored in target collections, so pattern, pair order and bit packing must never change.
//
// Keypoint sizes are those of the BRISK detector (10 x the keypoint's scale); size 6 maps to the
// first pattern scale. Keypoints whose pattern would leave the image are removed first, so no
// descriptor is made from pixels outside the image.
//
// The tables are built by the constructor and never change afterwards: every operation is
// const, and several threads may use one extractor at once. A call's scratch (integral image,
// scale list, samples) comes from the engine's block pool, so a warm call allocates only what
// its outputs need.
class BriskDescriptorExtractor {
public:
    // The offset from the keypoint and sigma, half the side of the smoothing square.
    using PatternPoint = brisk_sampling::PatternOffset;
    struct ShortPair {
        unsigned int i;
        unsigned int j;
    };
    struct LongPair {
        unsigned int i;
        unsigned int j;
        int weightedDx;  // 2048 x the pair's offset over its squared length
        int weightedDy;
    };

    static constexpr unsigned int kScales = 48;
    static constexpr unsigned int kRotations = 512;

    // The default pattern: ring radii 0.85 x patternScale x (0, 2.9, 4.9, 7.4, 10.8) with 1, 10,
    // 14, 15 and 20 points, short pairs up to 5.85 x patternScale apart, long pairs from 8.2 x
    // patternScale. The system uses (true, true, 1). A patternScale that is not a positive
    // finite number, or so large that a sample square's side exceeds 2048 pixels (above about
    // 29), throws std::invalid_argument.
    BriskDescriptorExtractor(bool rotationInvariant, bool scaleInvariant, float patternScale);
    virtual ~BriskDescriptorExtractor();

    BriskDescriptorExtractor(const BriskDescriptorExtractor&) = delete;
    BriskDescriptorExtractor& operator=(const BriskDescriptorExtractor&) = delete;

    // Rebuilds the tables for rings of the given radii and point counts. `indexMap` gives, for the
    // k-th short pair found, the slot (descriptor bit) it is stored in; empty means slot k. Point
    // pairs closer than shortLimit are short pairs, those farther than longLimit long pairs. The
    // map must send the short pairs found to distinct slots below their count. A map that does
    // not, radii that are negative or not finite, a pattern of no point or of more than 256
    // points, a sample square whose side exceeds 2048 pixels, a border beyond 2^24 pixels or a
    // long pair too short for its weight to fit an int throw std::invalid_argument and leave the
    // tables as they were.
    void generateKernel(const std::vector<float>& radii, const std::vector<int>& counts, float shortLimit,
                        float longLimit, const std::vector<int>& indexMap);

    // Keeps the keypoints whose pattern lies inside the image, in order, and gives each kept one's
    // pattern scale index in `scales` (replaced). With scale invariance a keypoint of size S takes
    // the scale nearest to S / 6 (sizes up to 6, zero and negative ones included, take scale 0;
    // a size that is not a number removes the keypoint); without, every keypoint takes scale 14,
    // that of size 14.5. Only the image's width and height are read.
    void removeBorderKeypoints(const keldra::BaseLayer<unsigned char>& image,
                               std::vector<keldra::InterestPoint>& keypoints, std::vector<int>& scales) const;

    // The smoothed intensity of pattern point `point` at (scale, rotation) for a keypoint at
    // (x, y) of `image`, using `integral` (made by integralImage) for larger squares. The whole
    // sample square must lie inside the image (removeBorderKeypoints sees to that); nothing is
    // checked.
    int smoothedIntensity(const keldra::BaseLayer<unsigned char>& image, const keldra::BaseLayer<int>& integral,
                          float x, float y, unsigned int scale, unsigned int rotation, unsigned int point) const;

    // The integral image of a one-channel image, (width + 1) x (height + 1): row 0 and column 0 are
    // 0, entry (x + 1, y + 1) the sum of the pixels of columns 0 to x and rows 0 to y (wrapping
    // at 32 bits, which keeps every sample's window sum exact). Rows are read through the stride.
    static void integralImage(const keldra::BaseLayer<unsigned char>& image, keldra::Image<int>& integral);

    // Descriptor length in bytes, pattern points, pairs.
    int descriptorSize() const { return strings; }
    unsigned int pointCount() const { return points; }
    unsigned int shortPairCount() const { return noShortPairs; }
    unsigned int longPairCount() const { return noLongPairs; }
    const ShortPair& shortPair(unsigned int k) const { return shortPairs[k]; }
    const LongPair& longPair(unsigned int k) const { return longPairs[k]; }
    // The pattern point's offset and sigma at (scale, rotation); the scale factor of a scale; the
    // border a keypoint of that scale keeps from every image edge.
    const PatternPoint& patternPoint(unsigned int scale, unsigned int rotation, unsigned int point) const {
        return patternPoints[(static_cast<std::size_t>(scale) * kRotations + rotation) * points + point];
    }
    float scaleFactor(unsigned int scale) const { return scaleList[scale]; }
    unsigned int borderSize(unsigned int scale) const { return sizeList[scale]; }
    bool rotationInvariant() const { return rotationInvariance; }
    bool scaleInvariant() const { return scaleInvariance; }

protected:
    virtual void computeImpl(const keldra::BaseLayer<unsigned char>& image,
                             std::vector<keldra::InterestPoint>& keypoints,
                             std::vector<keldra::FeaturePoint>& featurePoints) const;
    virtual void computeImpl(const keldra::BaseLayer<unsigned char>& image,
                             std::vector<keldra::InterestPoint>& keypoints,
                             keldra::Layer<unsigned char>& descriptors) const;

public:
    // Removes the border keypoints as removeBorderKeypoints does and sets the others' `angle`
    // (degrees, -180 to 180) from the pattern's long pairs, whether or not the extractor is
    // rotation invariant. An image of more than one channel removes every keypoint.
    virtual void computeAngle(const keldra::BaseLayer<unsigned char>& image,
                              std::vector<keldra::InterestPoint>& keypoints) const;

    // Removes the border keypoints, sets the others' `angle` when rotation invariant (otherwise
    // the angle stays and the pattern is not rotated), and appends one feature point per kept
    // keypoint, in order, holding its descriptor (its keypoint fields keep their defaults: the
    // filtered keypoint list, aligned by index, carries positions and angles).
    virtual void compute(const keldra::BaseLayer<unsigned char>& image, std::vector<keldra::InterestPoint>& keypoints,
                         std::vector<keldra::FeaturePoint>& featurePoints) const;
    // The same, replacing `descriptors` by a grey layer of descriptorSize() x kept keypoints,
    // row k the descriptor of keypoint k. The layer's block is reused when it has the right size
    // and no other layer shares it.
    //
    // `image` is one channel, rows read through its stride; another channel count removes every
    // keypoint and gives no descriptors.
    virtual void compute(const keldra::BaseLayer<unsigned char>& image, std::vector<keldra::InterestPoint>& keypoints,
                         keldra::Layer<unsigned char>& descriptors) const;

private:
    // Filters `keypoints` in place, writing the kept ones' scale indices to `scales` (room for
    // every keypoint); returns how many are kept.
    std::size_t keepInsideBorder(int width, int height, std::vector<keldra::InterestPoint>& keypoints,
                                 int* scales) const;
    int scaleIndexFor(double size) const;
    // Sets the keypoint's angle from the rotation-0 samples and returns the pattern rotation.
    unsigned int orient(const keldra::BaseLayer<unsigned char>& image, const keldra::BaseLayer<int>& integral,
                        keldra::InterestPoint& keypoint, unsigned int scale, int* values) const;
    // The descriptor of one keypoint at (scale, rotation) into `out` (descriptorSize() bytes,
    // zeroed by the caller).
    void describe(const keldra::BaseLayer<unsigned char>& image, const keldra::BaseLayer<int>& integral,
                  const keldra::InterestPoint& keypoint, unsigned int scale, unsigned int rotation, int* values,
                  unsigned char* out) const;

    bool rotationInvariance;
    bool scaleInvariance;
    std::vector<PatternPoint> patternPoints;
    // Per scale and point, the weights of its sample squares.
    std::vector<brisk_sampling::SquareWeights> sampleWeights;
    unsigned int points = 0;
    std::vector<float> scaleList;
    std::vector<unsigned int> sizeList;
    int strings = 0;
    std::vector<ShortPair> shortPairs;
    std::vector<LongPair> longPairs;
    unsigned int noShortPairs = 0;
    unsigned int noLongPairs = 0;
};

}  // namespace rororiRodorazi
