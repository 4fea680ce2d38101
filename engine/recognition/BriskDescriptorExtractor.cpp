/*
 * Computes BRISK binary descriptors for keypoints in a one-channel 8-bit image. The constructor
 * has generateKernel build the sampling pattern once: rings of points laid out at every one of
 * kScales scales and kRotations rotations, each with a smoothing sigma and fixed-point sample
 * weights, plus the short pairs whose comparisons become descriptor bits and the long pairs that
 * give the orientation. Each compute call checks the image, drops keypoints whose pattern would
 * leave it (keepInsideBorder), builds an integral image, then per keypoint optionally finds the
 * orientation (orient) and sets the bits (describe). Results go either to feature points or to a
 * layer with one `strings`-byte row per kept keypoint.
 */
#include "engine/recognition/BriskDescriptorExtractor.h"

#include "engine/compute/pool/Buffer.h"
#include "engine/foundation/FeaturePoint.h"
#include "engine/foundation/Image.h"
#include "engine/foundation/InterestPoint.h"
#include "engine/foundation/WrappedLayer.h"
#include "engine/imaging/ImageRoutines.h"
#include "engine/recognition/BriskSampling.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace rororiRodorazi {

namespace {

// log2 of the scale range (20), as the stored descriptors were made with it.
constexpr float kLog2ScaleRange = 4.321928f;
// Pattern scales per octave of keypoint size.
constexpr float kScalesPerOctave = static_cast<float>(BriskDescriptorExtractor::kScales) / kLog2ScaleRange;
// The keypoint size that maps to the first pattern scale: 0.6 x the detector's basic size 10.
constexpr double kFirstScaleSize = 6.0;
constexpr float kLn2 = 0.6931472f;
// Without scale invariance every keypoint is described at the scale of size 1.45 x 10.
constexpr double kFixedScaleOctaves = 1.2730184909083708;

// Beyond these the fixed-point weights of a sample reach 0, or the border leaves float's exact
// integers.
constexpr float kLargestSigma = 1024.0f;
constexpr double kLargestBorder = 16777216.0;

constexpr double kPi = 3.14159265358979323846;

// An image whose pixels the descriptors can be computed from: one channel, rows of at least its
// width, and an integral image that 32-bit counts can address.
bool describable(const keldra::BaseLayer<unsigned char>& image) {
    if (image.channels != 1 || image.width < 0 || image.height < 0 || image.stride < image.width) {
        return false;
    }
    // Null data is refused only when there are pixels to read; an image with no rows or no columns
    // and null data passes.
    if (image.width > 0 && image.height > 0 && image.data == nullptr) {
        return false;
    }
    // Counted in 64 bits so the product cannot wrap: a 65535 x 65535 image needs 65536 x 65536 =
    // 2^32 entries, one more than UINT_MAX, and is refused.
    const std::uint64_t entries =
        (static_cast<std::uint64_t>(image.width) + 1) * (static_cast<std::uint64_t>(image.height) + 1);
    return entries <= UINT_MAX;
}

// Fills (width + 1) x (height + 1) integral entries, rows packed.
void fillIntegral(const keldra::BaseLayer<unsigned char>& image, int* integral) {
    const unsigned int integralWidth = static_cast<unsigned int>(image.width) + 1;
    // Cannot wrap in unsigned int, because describable has already bounded this product by
    // UINT_MAX.
    const unsigned int entries = integralWidth * (static_cast<unsigned int>(image.height) + 1);
    auto* out = reinterpret_cast<unsigned int*>(integral);
    // An image with no rows or no columns still gets its full border of zero entries, e.g. width 0
    // and height 5 gives 1 x 6 zeros.
    if (image.width == 0 || image.height == 0) {
        std::memset(out, 0, static_cast<std::size_t>(entries) * sizeof(unsigned int));
        return;
    }
    if (image.stride == image.width) {
        keldra::ir_integrateImageOCV(out, const_cast<unsigned char*>(image.data), integralWidth, entries);
        return;
    }
    // The integration routine reads packed rows.
    const std::size_t width = static_cast<std::size_t>(image.width);
    // Copies only `width` bytes of each row, leaving out the padding between width and stride.
    cmp::Buffer<unsigned char> packed(width * static_cast<std::size_t>(image.height));
    for (int y = 0; y < image.height; ++y) {
        std::memcpy(packed.data + y * width, image.data + static_cast<std::ptrdiff_t>(y) * image.stride, width);
    }
    keldra::ir_integrateImageOCV(out, packed.data, integralWidth, entries);
}

// A call's integral image, in a block of the engine's pool.
class IntegralScratch {
public:
    // `entries` is declared before `view`, so it is allocated before the view wraps its pointer;
    // swapping the two members would wrap an unallocated buffer.
    explicit IntegralScratch(const keldra::BaseLayer<unsigned char>& image)
        : entries((static_cast<std::size_t>(image.width) + 1) * (static_cast<std::size_t>(image.height) + 1)),
          view(image.width + 1, image.height + 1, entries.data, keldra::FrameColorSpace::Grey) {
        fillIntegral(image, entries.data);
    }
    const keldra::BaseLayer<int>& layer() const { return view; }

private:
    cmp::Buffer<int> entries;
    keldra::WrappedLayer<int> view;
};

// The caller's descriptor layer as `rows` zeroed rows of `width` bytes, in a block of its own.
void prepareOutput(keldra::Layer<unsigned char>& descriptors, int width, std::size_t rows) {
    // Layer heights are int, so a larger row count could not be represented.
    if (rows > static_cast<std::size_t>(INT_MAX)) {
        throw std::length_error("too many descriptors for one layer");
    }
    // A layer that does not own its pixels alone is replaced by an empty one before resizing, so
    // the descriptor rows are written into a block of its own.
    if (!descriptors.ownsPixelsAlone()) {
        descriptors = keldra::Layer<unsigned char>();
    }
    descriptors.resize(width, static_cast<int>(rows), nullptr, 0, keldra::FrameColorSpace::Grey);
}

}  // namespace

BriskDescriptorExtractor::BriskDescriptorExtractor(bool rotationInvariant, bool scaleInvariant, float patternScale)
    : rotationInvariance(rotationInvariant), scaleInvariance(scaleInvariant) {
    // The negated comparison also refuses NaN, as do zero, negative values and infinity.
    if (!std::isfinite(patternScale) || !(patternScale > 0.0f)) {
        throw std::invalid_argument("BRISK pattern scale must be a positive number");
    }
    // With patternScale 1 the outer ring's radius is 0.85 x 10.8 = 9.18 pixels at the first scale.
    const double f = 0.85 * patternScale;
    const std::vector<float> radii = {static_cast<float>(f * 0.0), static_cast<float>(f * 2.9),
                                      static_cast<float>(f * 4.9), static_cast<float>(f * 7.4),
                                      static_cast<float>(f * 10.8)};
    // Sixty points in all, the centre point forming a ring of one at radius 0.
    const std::vector<int> counts = {1, 10, 14, 15, 20};
    // Pairs closer than 5.85 x patternScale become descriptor bits and pairs farther than 8.2 x
    // patternScale drive the orientation; an empty index map keeps the short pairs in the order
    // they are found.
    generateKernel(radii, counts, static_cast<float>(5.85 * patternScale), static_cast<float>(8.2 * patternScale),
                   {});
}

BriskDescriptorExtractor::~BriskDescriptorExtractor() = default;

void BriskDescriptorExtractor::generateKernel(const std::vector<float>& radii, const std::vector<int>& counts,
                                              float shortLimit, float longLimit, const std::vector<int>& indexMap) {
    if (radii.size() != counts.size()) {
        throw std::invalid_argument("BRISK pattern: one point count per ring");
    }
    std::size_t pointTotal = 0;
    for (std::size_t ring = 0; ring < radii.size(); ++ring) {
        if (!std::isfinite(radii[ring]) || radii[ring] < 0.0f || counts[ring] < 0) {
            throw std::invalid_argument("BRISK pattern: radii and counts must be non-negative numbers");
        }
        pointTotal += static_cast<std::size_t>(counts[ring]);
    }
    // The point count must be between 1 and 256; with no points there is nothing to sample.
    if (pointTotal == 0 || pointTotal > 256) {
        throw std::invalid_argument("BRISK pattern: between 1 and 256 points");
    }
    const auto pointCount = static_cast<unsigned int>(pointTotal);

    std::vector<float> scales(kScales);
    for (unsigned int s = 0; s < kScales; ++s) {
        // scales[s] = 20^(s / kScales), so scale 0 is 1 and each step multiplies by the same
        // factor, staying below 20.
        scales[s] = static_cast<float>(std::pow(2.0, s * static_cast<double>(kLog2ScaleRange) / kScales));
    }

    // Each point's ring, and its angle on the ring at rotation 0.
    std::vector<unsigned int> ringOf;
    std::vector<double> angleOf;
    for (std::size_t ring = 0; ring < radii.size(); ++ring) {
        for (int n = 0; n < counts[ring]; ++n) {
            ringOf.push_back(static_cast<unsigned int>(ring));
            // Each ring's points are evenly spaced, and every ring starts at angle 0.
            angleOf.push_back(2.0 * kPi * n / counts[ring]);
        }
    }

    std::vector<float> sigmas(static_cast<std::size_t>(kScales) * pointCount);
    std::vector<unsigned int> sizes(kScales, 0);
    for (unsigned int s = 0; s < kScales; ++s) {
        for (unsigned int p = 0; p < pointCount; ++p) {
            const unsigned int ring = ringOf[p];
            const float r = radii[ring];
            // The centre point gets 0.65 x scale; a ring point gets sin(pi / n) x r x 1.3 x scale.
            // With patternScale 1, the 10-point ring (r = 2.465) at scale 1 gives 0.309 x 2.465 x
            // 1.3, about 0.99.
            const float sigma = ring == 0 ? scales[s] * 1.3f * 0.5f
                                          : static_cast<float>(std::sin(kPi / counts[ring]) * r *
                                                               static_cast<double>(scales[s] * 1.3f));
            // Written negated so that a NaN sigma is refused as well.
            if (!(sigma <= kLargestSigma)) {
                throw std::invalid_argument("BRISK pattern: sample squares too large");
            }
            // The margin a point needs around the keypoint. For the outer ring at scale 1 with
            // patternScale 1: ceil(9.18 + 1.87) + 1 = 13. sizes[s] keeps the largest margin of the
            // scale, and keepInsideBorder uses it.
            const double border = std::ceil(static_cast<double>(scales[s] * r + sigma)) + 1.0;
            if (!(border < kLargestBorder)) {
                throw std::invalid_argument("BRISK pattern: border too large");
            }
            sigmas[static_cast<std::size_t>(s) * pointCount + p] = sigma;
            sizes[s] = std::max(sizes[s], static_cast<unsigned int>(border));
        }
    }

    // The whole table: every scale and rotation of every point. cos and sin depend on the
    // rotation and the point only.
    std::vector<PatternPoint> table(static_cast<std::size_t>(kScales) * kRotations * pointCount);
    std::vector<float> cosines(static_cast<std::size_t>(kRotations) * pointCount);
    std::vector<float> sines(cosines.size());
    for (unsigned int t = 0; t < kRotations; ++t) {
        const double theta = 2.0 * kPi * t / kRotations;
        for (unsigned int p = 0; p < pointCount; ++p) {
            const double alpha = angleOf[p] + theta;
            cosines[static_cast<std::size_t>(t) * pointCount + p] = static_cast<float>(std::cos(alpha));
            sines[static_cast<std::size_t>(t) * pointCount + p] = static_cast<float>(std::sin(alpha));
        }
    }
    // Fills the table in that same order, so entries 0 to points - 1 are scale 1 at rotation 0,
    // the ones the pair search reads.
    PatternPoint* entry = table.data();
    for (unsigned int s = 0; s < kScales; ++s) {
        for (unsigned int t = 0; t < kRotations; ++t) {
            for (unsigned int p = 0; p < pointCount; ++p) {
                const float reach = scales[s] * radii[ringOf[p]];
                const std::size_t angle = static_cast<std::size_t>(t) * pointCount + p;
                *entry++ = {reach * cosines[angle], reach * sines[angle],
                            sigmas[static_cast<std::size_t>(s) * pointCount + p]};
            }
        }
    }

    // Pairs, from the pattern at scale 1 and rotation 0.
    const float shortSquared = shortLimit * shortLimit;
    const float longSquared = longLimit * longLimit;
    std::vector<ShortPair> shortFound;
    std::vector<LongPair> longFound;
    // Each unordered pair is visited once, with i > j. A pair whose distance lies between the two
    // limits goes into neither list.
    for (unsigned int i = 1; i < pointCount; ++i) {
        for (unsigned int j = 0; j < i; ++j) {
            const float dx = table[j].x - table[i].x;
            const float dy = table[j].y - table[i].y;
            const float squared = dx * dx + dy * dy;
            if (squared > longSquared) {
                // The weight is the pair's direction divided by its length and scaled by 2048, so
                // farther pairs weigh less: dx = 10, dy = 0 gives 10 / 100 x 2048 + 0.5 = 205.3,
                // stored as 205.
                const double wx = dx / squared * 2048.0 + 0.5;
                const double wy = dy / squared * 2048.0 + 0.5;
                // Stops the int conversion below from overflowing when a very small long limit
                // admits very close pairs.
                if (!(std::fabs(wx) < 2147483647.0 && std::fabs(wy) < 2147483647.0)) {
                    throw std::invalid_argument("BRISK pattern: long pair too short");
                }
                longFound.push_back({i, j, static_cast<int>(wx), static_cast<int>(wy)});
            } else if (squared < shortSquared) {
                shortFound.push_back({i, j});
            }
        }
    }

    // Short pair k goes to slot indexMap[k]; the slots must be the descriptor's bits, each once.
    std::vector<ShortPair> slots(shortFound.size());
    if (indexMap.empty()) {
        slots = shortFound;
    } else {
        if (indexMap.size() < shortFound.size()) {
            throw std::invalid_argument("BRISK pattern: index map shorter than the short pairs");
        }
        std::vector<bool> taken(shortFound.size(), false);
        for (std::size_t k = 0; k < shortFound.size(); ++k) {
            const int slot = indexMap[k];
            // The map's first shortFound.size() entries must be a permutation of the short-pair
            // indices; entries after them are ignored.
            if (slot < 0 || static_cast<std::size_t>(slot) >= shortFound.size() || taken[slot]) {
                throw std::invalid_argument("BRISK pattern: index map must send short pairs to distinct bits");
            }
            taken[slot] = true;
            slots[slot] = shortFound[k];
        }
    }

    // One weight set per (scale, point), in the order of sigmas, so the weights of scale s start
    // at index s x points.
    std::vector<brisk_sampling::SquareWeights> weights(sigmas.size());
    for (std::size_t i = 0; i < sigmas.size(); ++i) {
        weights[i] = brisk_sampling::squareWeights(sigmas[i]);
    }

    // Members are assigned only after every check has passed, so a throw leaves the extractor's
    // earlier state untouched.
    patternPoints = std::move(table);
    sampleWeights = std::move(weights);
    points = pointCount;
    scaleList = std::move(scales);
    sizeList = std::move(sizes);
    noShortPairs = static_cast<unsigned int>(slots.size());
    noLongPairs = static_cast<unsigned int>(longFound.size());
    shortPairs = std::move(slots);
    longPairs = std::move(longFound);
    // Bytes per descriptor, rounded up to whole blocks of 128 bits: 500 short pairs give 16 x 4 =
    // 64 bytes, and the unused bits stay zero.
    strings = static_cast<int>(16 * ((noShortPairs + 127) / 128));
}

int BriskDescriptorExtractor::scaleIndexFor(double size) const {
    if (!scaleInvariance) {
        // Every keypoint gets the same scale index, kScalesPerOctave x 1.273 rounded to the
        // nearest index, whatever its size.
        return static_cast<int>(static_cast<double>(kScalesPerOctave) * kFixedScaleOctaves + 0.5);
    }
    // -1 makes keepInsideBorder drop a keypoint with a NaN size.
    if (std::isnan(size)) {
        return -1;
    }
    // Sizes of 6 or less, negative infinity included, use the first scale.
    if (!(size > kFirstScaleSize)) {
        return 0;
    }
    // Rounds kScalesPerOctave x log2(size / 6) to the nearest index: size 12, one octave up, gives
    // kScalesPerOctave + 0.5, truncated.
    const double index =
        static_cast<double>(kScalesPerOctave) * std::log(size / kFirstScaleSize) / static_cast<double>(kLn2) + 0.5;
    // Large sizes, infinity included, are clamped to the last scale.
    if (index >= static_cast<double>(kScales - 1)) {
        return static_cast<int>(kScales - 1);
    }
    return std::max(static_cast<int>(index), 0);
}

std::size_t BriskDescriptorExtractor::keepInsideBorder(int width, int height,
                                                       std::vector<keldra::InterestPoint>& keypoints,
                                                       int* scales) const {
    // Compacts keypoints in place, keeping their order, and writes scales[k] for the keypoint that
    // ends up at k; `scales` must hold at least keypoints.size() entries.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < keypoints.size(); ++i) {
        const int scale = scaleIndexFor(keypoints[i].size);
        if (scale < 0) {
            continue;
        }
        const unsigned int border = sizeList[static_cast<std::size_t>(scale)];
        const float low = static_cast<float>(border);
        // Computed in 64 bits so that a border wider than the image gives a negative limit instead
        // of wrapping as unsigned.
        const float right = static_cast<float>(static_cast<std::int64_t>(width) - border);
        const float bottom = static_cast<float>(static_cast<std::int64_t>(height) - border);
        const float x = keypoints[i].coordsPixel[0];
        const float y = keypoints[i].coordsPixel[1];
        // A half-open window: with border 13 and width 100, x must lie in [13, 87). A NaN
        // coordinate fails every comparison and is dropped.
        if (low <= x && x < right && low <= y && y < bottom) {
            if (kept != i) {
                keypoints[kept] = keypoints[i];
            }
            scales[kept++] = scale;
        }
    }
    keypoints.erase(keypoints.begin() + static_cast<std::ptrdiff_t>(kept), keypoints.end());
    return kept;
}

void BriskDescriptorExtractor::removeBorderKeypoints(const keldra::BaseLayer<unsigned char>& image,
                                                     std::vector<keldra::InterestPoint>& keypoints,
                                                     std::vector<int>& scales) const {
    // Sized for every keypoint so keepInsideBorder can write, then shrunk to the number kept.
    scales.resize(keypoints.size());
    scales.resize(keepInsideBorder(image.width, image.height, keypoints, scales.data()));
}

int BriskDescriptorExtractor::smoothedIntensity(const keldra::BaseLayer<unsigned char>& image,
                                                const keldra::BaseLayer<int>& integral, float x, float y,
                                                unsigned int scale, unsigned int rotation, unsigned int point) const {
    const PatternPoint& p = patternPoint(scale, rotation, point);
    return brisk_sampling::sampleSquare(image, integral, x + p.x, y + p.y, p.sigma);
}

void BriskDescriptorExtractor::integralImage(const keldra::BaseLayer<unsigned char>& image,
                                             keldra::Image<int>& integral) {
    // Images the descriptors cannot be computed from get an empty integral image instead of a
    // partly filled one.
    if (!describable(image)) {
        integral.resize(0, 0, nullptr, 0, keldra::FrameColorSpace::Grey);
        return;
    }
    integral.resize(image.width + 1, image.height + 1, nullptr, 0, keldra::FrameColorSpace::Grey);
    fillIntegral(image, integral.data);
}

unsigned int BriskDescriptorExtractor::orient(const keldra::BaseLayer<unsigned char>& image,
                                              const keldra::BaseLayer<int>& integral, keldra::InterestPoint& keypoint,
                                              unsigned int scale, int* values) const {
    const float x = keypoint.coordsPixel[0];
    const float y = keypoint.coordsPixel[1];
    // Samples every pattern point of this scale at rotation 0 into `values`, so describe later
    // overwrites the same buffer.
    brisk_sampling::samplePattern(image, integral, x, y, &patternPoint(scale, 0, 0),
                                  &sampleWeights[static_cast<std::size_t>(scale) * points], points, values);
    std::int64_t gx = 0;
    std::int64_t gy = 0;
    for (unsigned int k = 0; k < noLongPairs; ++k) {
        const LongPair& pair = longPairs[k];
        // The intensity differences along the long pairs, weighted by their directions, add up to
        // a gradient; each term is divided by 1024 in integer arithmetic, which truncates.
        const std::int64_t difference = values[pair.i] - values[pair.j];
        gx += difference * pair.weightedDx / 1024;
        gy += difference * pair.weightedDy / 1024;
    }
    // The angle is stored on the keypoint in degrees, in the range atan2 gives, -180 to 180.
    keypoint.angle = static_cast<double>(std::atan2(static_cast<float>(gy), static_cast<float>(gx))) * 180.0 / kPi;
    // Rounds to a rotation index; negative results wrap up by kRotations, and a result of
    // kRotations, near 180 degrees, wraps to 0.
    int rotation = static_cast<int>(kRotations * keypoint.angle / 360.0 + 0.5);
    if (rotation < 0) {
        rotation += static_cast<int>(kRotations);
    }
    if (rotation >= static_cast<int>(kRotations)) {
        rotation -= static_cast<int>(kRotations);
    }
    return static_cast<unsigned int>(rotation);
}

void BriskDescriptorExtractor::describe(const keldra::BaseLayer<unsigned char>& image,
                                        const keldra::BaseLayer<int>& integral, const keldra::InterestPoint& keypoint,
                                        unsigned int scale, unsigned int rotation, int* values,
                                        unsigned char* out) const {
    const float x = keypoint.coordsPixel[0];
    const float y = keypoint.coordsPixel[1];
    // Samples the pattern turned by the keypoint's rotation, so the bit comparisons follow the
    // keypoint's orientation.
    brisk_sampling::samplePattern(image, integral, x, y, &patternPoint(scale, rotation, 0),
                                  &sampleWeights[static_cast<std::size_t>(scale) * points], points, values);
    for (unsigned int k = 0; k < noShortPairs; ++k) {
        // Bit k goes to byte k / 8, least significant bit first. Bits are only ever set, so the
        // row must start at zero.
        if (values[shortPairs[k].i] > values[shortPairs[k].j]) {
            out[k >> 3] = static_cast<unsigned char>(out[k >> 3] | (1u << (k & 7)));
        }
    }
}

void BriskDescriptorExtractor::computeImpl(const keldra::BaseLayer<unsigned char>& image,
                                           std::vector<keldra::InterestPoint>& keypoints,
                                           std::vector<keldra::FeaturePoint>& featurePoints) const {
    // An image the descriptors cannot be computed from clears the keypoints and appends no feature
    // points.
    if (!describable(image)) {
        keypoints.clear();
        return;
    }
    cmp::Buffer<int> scales(keypoints.size());
    const std::size_t kept = keepInsideBorder(image.width, image.height, keypoints, scales.data);
    // With no keypoint kept, no integral image is built.
    if (kept == 0) {
        return;
    }
    const IntegralScratch integral(image);
    cmp::Buffer<int> values(points);
    for (std::size_t k = 0; k < kept; ++k) {
        const auto scale = static_cast<unsigned int>(scales.data[k]);
        const unsigned int rotation =
            rotationInvariance ? orient(image, integral.layer(), keypoints[k], scale, values.data) : 0;
        // Appends to `featurePoints` without clearing it, one feature point per kept keypoint in
        // keypoint order; orient has already written the keypoint's angle when rotation invariance
        // is on.
        featurePoints.emplace_back(strings);
        describe(image, integral.layer(), keypoints[k], scale, rotation, values.data, featurePoints.back().descriptor.data());
    }
}

void BriskDescriptorExtractor::computeImpl(const keldra::BaseLayer<unsigned char>& image,
                                           std::vector<keldra::InterestPoint>& keypoints,
                                           keldra::Layer<unsigned char>& descriptors) const {
    if (!describable(image)) {
        keypoints.clear();
        // Even a refused image leaves the layer as an empty one, zero rows of `strings` bytes,
        // matching the cleared keypoints.
        prepareOutput(descriptors, strings, 0);
        return;
    }
    cmp::Buffer<int> scales(keypoints.size());
    const std::size_t kept = keepInsideBorder(image.width, image.height, keypoints, scales.data);
    // Sized before the early return, so that keeping no keypoint still leaves a layer of zero
    // rows.
    prepareOutput(descriptors, strings, kept);
    if (kept == 0) {
        return;
    }
    const IntegralScratch integral(image);
    cmp::Buffer<int> values(points);
    for (std::size_t k = 0; k < kept; ++k) {
        const auto scale = static_cast<unsigned int>(scales.data[k]);
        const unsigned int rotation =
            rotationInvariance ? orient(image, integral.layer(), keypoints[k], scale, values.data) : 0;
        // Row k starts at k x strings bytes and belongs to keypoint k after compaction.
        describe(image, integral.layer(), keypoints[k], scale, rotation, values.data,
                 descriptors.data + k * static_cast<std::size_t>(strings));
    }
}

// Filters keypoints by the border like compute and writes only their angles; no descriptors are
// made.
void BriskDescriptorExtractor::computeAngle(const keldra::BaseLayer<unsigned char>& image,
                                            std::vector<keldra::InterestPoint>& keypoints) const {
    if (!describable(image)) {
        keypoints.clear();
        return;
    }
    cmp::Buffer<int> scales(keypoints.size());
    const std::size_t kept = keepInsideBorder(image.width, image.height, keypoints, scales.data);
    if (kept == 0) {
        return;
    }
    const IntegralScratch integral(image);
    cmp::Buffer<int> values(points);
    for (std::size_t k = 0; k < kept; ++k) {
        orient(image, integral.layer(), keypoints[k], static_cast<unsigned int>(scales.data[k]), values.data);
    }
}

// Forwards to computeImpl; the descriptors are appended as feature points.
void BriskDescriptorExtractor::compute(const keldra::BaseLayer<unsigned char>& image,
                                       std::vector<keldra::InterestPoint>& keypoints,
                                       std::vector<keldra::FeaturePoint>& featurePoints) const {
    computeImpl(image, keypoints, featurePoints);
}

// Forwards to computeImpl; the descriptors become the rows of the layer.
void BriskDescriptorExtractor::compute(const keldra::BaseLayer<unsigned char>& image,
                                       std::vector<keldra::InterestPoint>& keypoints,
                                       keldra::Layer<unsigned char>& descriptors) const {
    computeImpl(image, keypoints, descriptors);
}

}  // namespace rororiRodorazi
