/*
 * Checks the BRISK descriptor extractor against ReferenceBrisk, a slow restatement that recomputes
 * each pattern point with trigonometry and sums each sample pixel by pixel. Every pattern entry,
 * border, sample, angle and descriptor bit must match it exactly, float for float. Most tests
 * share a textured 320×240 frame and frameKeypoints(), which mixes a thinned sample of detector
 * keypoints with random keypoints and keypoints placed on the border. Further tests cover
 * hand-worked sample values, the direct and integral sampling paths, image rotation, strided and
 * three-channel views, allocations on a warm run, concurrent use of one extractor and refusal of
 * bad pattern parameters.
 */
#include "engine/recognition/BriskDescriptorExtractor.h"

#include "engine/foundation/FeaturePoint.h"
#include "engine/foundation/Image.h"
#include "engine/foundation/InterestPoint.h"
#include "engine/foundation/Layer.h"
#include "engine/foundation/SubImage.h"
#include "engine/foundation/WrappedLayer.h"
#include "engine/recognition/BriskFeatureDetector.h"
#include "engine/recognition/BriskSampling.h"
#include "tests/engine/recognition/CornerTestSupport.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#ifdef OVRIX_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

namespace rororiRodorazi {
namespace {

using keldra::FrameColorSpace;
using keldra::InterestPoint;
using test::GreyImage;

constexpr double kPi = 3.14159265358979323846;

using test::viewOf;

// The extractor the system uses; its tables take a while to build, so the tests share them.
const BriskDescriptorExtractor& systemExtractor() {
    // A function-local static is built once, on the first call, and C++ makes that initialisation
    // thread-safe. Its arguments match ReferenceBrisk(true, true) with a pattern scale of 1.0.
    // Later concurrent use of this const instance is what OneExtractorOnSeveralThreads exercises.
    static const BriskDescriptorExtractor extractor(true, true, 1.0f);
    return extractor;
}

// The default angle of -1 is the value DescriptorsEqualTheDefinition expects to survive compute
// when rotation invariance is off.
InterestPoint keypointAt(float x, float y, double size, double angle = -1.0) {
    InterestPoint keypoint;
    keypoint.coordsPixel = TooN::makeVector(x, y);
    keypoint.size = size;
    keypoint.angle = angle;
    return keypoint;
}

// ---------------------------------------------------------------------------------------------
// The descriptor written out from its definition, one keypoint at a time: pattern points worked
// out with trigonometry on the spot, every sample summed pixel by pixel.

struct ReferenceBrisk {
    // Read by describe(). With rotation on, the sampling rotation comes from the long-pair
    // gradient. With scale on, the pattern scale comes from the keypoint size; otherwise every
    // keypoint takes scale 14.
    bool rotationInvariant;
    bool scaleInvariant;
    // Ring radii, which the constructor fills as 0.85 times fixed values. counts gives the points
    // per ring, 60 in all, with ring 0 being the single centre point at radius 0.
    std::vector<float> radii;
    std::vector<int> counts = {1, 10, 14, 15, 20};
    // Each pair (i, j) has i > j, and its descriptor bit is set when i's sample is brighter than
    // j's. Pairs are ordered by i ascending, then j ascending, and SystemPattern compares this
    // order index by index with the extractor's.
    std::vector<std::pair<unsigned, unsigned>> shortPairs;
    struct Long {
        unsigned i, j;
        // Gradient weights: the pair's offset divided by its squared length, times 2048, rounded
        // by adding 0.5 and truncating toward zero.
        int dx, dy;
    };
    std::vector<Long> longPairs;

    // Builds the pairs from the unrotated scale-0 pattern. A pair whose squared distance exceeds
    // dMin² goes to longPairs, one below dMax² goes to shortPairs, and one in between goes to
    // neither. SystemPattern asserts that these values give 512 short and 870 long pairs.
    ReferenceBrisk(bool rotation, bool scale) : rotationInvariant(rotation), scaleInvariant(scale) {
        const double f = 0.85 * 1.0;
        for (double r : {0.0, 2.9, 4.9, 7.4, 10.8}) {
            radii.push_back(static_cast<float>(f * r));
        }
        const float dMax = static_cast<float>(5.85 * 1.0);
        const float dMin = static_cast<float>(8.2 * 1.0);
        for (unsigned i = 1; i < 60; ++i) {
            for (unsigned j = 0; j < i; ++j) {
                const Point a = point(0, 0, i);
                const Point b = point(0, 0, j);
                const float dx = b.x - a.x;
                const float dy = b.y - a.y;
                const float q = dx * dx + dy * dy;
                if (q > dMin * dMin) {
                    longPairs.push_back(
                        {i, j, static_cast<int>(dx / q * 2048.0 + 0.5), static_cast<int>(dy / q * 2048.0 + 0.5)});
                } else if (q < dMax * dMax) {
                    shortPairs.emplace_back(i, j);
                }
            }
        }
    }

    // The pattern scale of index s is 2 raised to s·4.321928/48. This gives scale(0) = 1 and
    // scale(47) of about 18.79, as SystemPattern checks. The power is taken in double and the
    // result narrowed to float.
    static float scale(int s) { return static_cast<float>(std::pow(2.0, s * static_cast<double>(4.321928f) / 48)); }

    struct Point {
        float x, y, sigma;
    };

    // Returns the offset from the keypoint and the smoothing half-width of point p at scale s and
    // rotation step t, where a full turn has 512 steps. p is split into a ring and an index within
    // it by subtracting ring counts. For example, p 11 leaves 10 after ring 0 and 0 after ring 1,
    // so it is the first point of ring 2. Ring 0's sigma is 0.65·scale; the other rings use
    // sin(π/count)·radius·1.3·scale.
    Point point(int s, int t, unsigned p) const {
        unsigned ring = 0;
        unsigned n = p;
        while (n >= static_cast<unsigned>(counts[ring])) {
            n -= static_cast<unsigned>(counts[ring]);
            ++ring;
        }
        const double alpha = 2.0 * kPi * n / counts[ring] + 2.0 * kPi * t / 512;
        const float sc = scale(s);
        const float r = radii[ring];
        const float sigma = ring == 0 ? sc * 1.3f * 0.5f
                                      : static_cast<float>(std::sin(kPi / counts[ring]) * r *
                                                           static_cast<double>(sc * 1.3f));
        return {sc * r * static_cast<float>(std::cos(alpha)), sc * r * static_cast<float>(std::sin(alpha)), sigma};
    }

    // Returns the margin a keypoint at scale s needs: the largest ceil(scale·radius + sigma) + 1
    // over the 60 points. Rotation 0 suffices, because neither radius nor sigma depends on t.
    // SystemPattern checks the values 13, 20, 28 and 209 for s 0, 8, 14 and 47.
    unsigned border(int s) const {
        unsigned largest = 0;
        for (unsigned p = 0; p < 60; ++p) {
            const Point q = point(s, 0, p);
            largest = std::max(largest, static_cast<unsigned>(std::ceil(scale(s) * radii[ringOf(p)] + q.sigma)) + 1);
        }
        return largest;
    }

    // Uses the same ring search as point(), without computing the angle.
    unsigned ringOf(unsigned p) const {
        unsigned ring = 0;
        while (p >= static_cast<unsigned>(counts[ring])) {
            p -= static_cast<unsigned>(counts[ring]);
            ++ring;
        }
        return ring;
    }

    // With scale invariance, the size is turned back into a scale index and clamped to 0..47. For
    // size 10: 48/4.321928 · log(10/6) / 0.6931472 + 0.5 ≈ 8.68, truncated to 8. Sizes of 6 and
    // below, including 0 and negatives, give 0, and an infinite size gives 47.
    int scaleIndex(double size) const {
        if (!scaleInvariant) {
            return 14;
        }
        if (size <= 6.0) {
            return 0;
        }
        const double v = static_cast<double>(48.0f / 4.321928f) * std::log(size / 6.0) /
                             static_cast<double>(0.6931472f) +
                         0.5;
        return v >= 47.0 ? 47 : static_cast<int>(v);
    }

    // Every pixel of the square, weighted by the part of it the square covers.
    static int sample(const GreyImage& image, float xf, float yf, float sigma) {
        // Returns 1024 times the mean grey over the square of half-width sigma around (xf, yf),
        // using fixed-point weights. The square is snapped to whole pixels by rounding its edges.
        // Outer columns and rows are weighted by the fraction fl, fr, ft or fb that lies inside,
        // and corners by the product. Example: sigma 3 at (30, 20) spans columns 27..33 with edge
        // fractions 0.5, so the weights total 36·116508. A uniform 200 then sums to 838857600, and
        // dividing by the truncated normaliser 4095 gives 204849.
        const float area = 4.0f * sigma * sigma;
        const int scaling = static_cast<int>(4194304.0 / area);
        const int normaliser = static_cast<int>(static_cast<float>(scaling) * area / 1024.0f);
        const int left = static_cast<int>(xf - sigma + 0.5);
        const int right = static_cast<int>(xf + sigma + 0.5);
        const int top = static_cast<int>(yf - sigma + 0.5);
        const int bottom = static_cast<int>(yf + sigma + 0.5);
        const float fl = static_cast<float>(left) - (xf - sigma) + 0.5f;
        const float fr = (xf + sigma) - static_cast<float>(right) + 0.5f;
        const float ft = static_cast<float>(top) - (yf - sigma) + 0.5f;
        const float fb = (yf + sigma) - static_cast<float>(bottom) + 0.5f;
        long long sum = 0;
        for (int y = top; y <= bottom; ++y) {
            const bool edgeY = y == top || y == bottom;
            const float wy = y == top ? ft : fb;
            for (int x = left; x <= right; ++x) {
                const bool edgeX = x == left || x == right;
                // When the square spans a single column, left equals right and only fl applies.
                // The same holds for rows with ft.
                const float wx = x == left ? fl : fr;
                int weight = scaling;
                if (edgeX && edgeY) {
                    weight = static_cast<int>(wx * wy * static_cast<float>(scaling));
                } else if (edgeX) {
                    weight = static_cast<int>(wx * static_cast<float>(scaling));
                } else if (edgeY) {
                    weight = static_cast<int>(wy * static_cast<float>(scaling));
                }
                sum += static_cast<long long>(weight) * image.at(x, y);
            }
        }
        // Rounds to nearest by adding half the normaliser before the integer division.
        return static_cast<int>((sum + normaliser / 2) / normaliser);
    }

    struct Result {
        std::vector<InterestPoint> keypoints;
        std::vector<std::vector<unsigned char>> descriptors;
    };

    // Drops keypoints whose border does not fit (b ≤ x < width − b, and likewise for y), so a NaN
    // position fails every comparison and is dropped. Without rotation invariance, the 60 points
    // are sampled once at t = 0 and the keypoint's angle is left as it came. With rotation
    // invariance, it samples at t = 0, sums the long-pair gradient into gx and gy, stores the
    // atan2 angle in degrees and resamples at the matching step. Kept keypoints and their 64-byte
    // descriptors come back in input order.
    Result describe(const GreyImage& image, const std::vector<InterestPoint>& input) const {
        Result result;
        // Taken by value so the angle can be written into the returned copy while the caller's
        // list stays unchanged.
        for (InterestPoint keypoint : input) {
            const int s = scaleIndex(keypoint.size);
            const float b = static_cast<float>(border(s));
            const float x = keypoint.coordsPixel[0];
            const float y = keypoint.coordsPixel[1];
            if (!(b <= x && x < static_cast<float>(image.width) - b && b <= y &&
                  y < static_cast<float>(image.height) - b)) {
                continue;
            }
            const auto values = [&](int t) {
                std::vector<int> v;
                for (unsigned p = 0; p < 60; ++p) {
                    const Point q = point(s, t, p);
                    v.push_back(sample(image, x + q.x, y + q.y, q.sigma));
                }
                return v;
            };
            int t = 0;
            if (rotationInvariant) {
                const std::vector<int> v = values(0);
                int gx = 0;
                int gy = 0;
                for (const Long& pair : longPairs) {
                    // Each term is divided by 1024 on its own, truncating toward zero, before it
                    // is added. Dividing the total once could give a different sum.
                    gx += (v[pair.i] - v[pair.j]) * pair.dx / 1024;
                    gy += (v[pair.i] - v[pair.j]) * pair.dy / 1024;
                }
                keypoint.angle = static_cast<double>(std::atan2(static_cast<float>(gy), static_cast<float>(gx))) *
                                 180.0 / kPi;
                // Converts degrees to one of 512 steps by adding 0.5 and truncating toward zero.
                // 90° gives 128.5, truncated to 128. −90° gives −127.5, truncated to −127 and
                // wrapped to 385.
                t = static_cast<int>(512 * keypoint.angle / 360.0 + 0.5);
                // atan2 keeps the angle within ±180°, so t stays within −255..256 and one addition
                // of 512 brings negatives into range.
                t = t < 0 ? t + 512 : (t >= 512 ? t - 512 : t);
            }
            const std::vector<int> v = values(t);
            std::vector<unsigned char> descriptor(64, 0);
            for (std::size_t k = 0; k < shortPairs.size(); ++k) {
                // 32-bit little-endian words: bit k is bit k % 32 of word k / 32.
                if (v[shortPairs[k].first] > v[shortPairs[k].second]) {
                    // Bit k lands in byte 4·(k/32) + (k%32)/8, which equals k/8, at bit k%8. The
                    // layout therefore matches plain byte k/8, bit k%8, which is how
                    // SmallPatternsCompareTheirSamplesOnOneScale reads descriptors.
                    std::uint32_t word = 0;
                    std::memcpy(&word, descriptor.data() + 4 * (k / 32), 4);
                    word |= 1u << (k % 32);
                    for (int byte = 0; byte < 4; ++byte) {
                        descriptor[4 * (k / 32) + byte] = static_cast<unsigned char>(word >> (8 * byte));
                    }
                }
            }
            result.keypoints.push_back(keypoint);
            result.descriptors.push_back(descriptor);
        }
        return result;
    }
};

// ---------------------------------------------------------------------------------------------

const GreyImage& frame() {
    // Built once on first use and reused by every test, so all of them read the same pixels.
    static const GreyImage image = test::texturedImage(320, 240, 31);
    return image;
}

// Detector keypoints of the frame (a sample of them, every scale the detector reaches) and
// hand-made ones of sizes from below the first pattern scale to beyond the last, some of them
// on the border of their pattern.
std::vector<InterestPoint> frameKeypoints() {
    std::vector<InterestPoint> detected;
    BriskFeatureDetector(40, 3, 1.0f).detect(viewOf(frame()), detected, keldra::SubImage<unsigned char>());
    std::vector<InterestPoint> keypoints;
    // Steps through the detections at a stride of detected.size()/150, at least 1. This keeps all
    // of them below 300 detections, and from 150 up to nearly 300 beyond that, spread evenly over
    // the list.
    for (std::size_t i = 0; i < detected.size(); i += std::max<std::size_t>(1, detected.size() / 150)) {
        keypoints.push_back(detected[i]);
    }
    // A fixed seed gives the same hand-made keypoints on every run, so the extractor and the
    // reference always get identical input.
    std::mt19937 random(5);
    std::uniform_real_distribution<float> x(0.0f, 320.0f);
    std::uniform_real_distribution<float> y(0.0f, 240.0f);
    // Sizes of 6 and below take scale 0 and 1e6 takes scale 47. Positions fall anywhere in the
    // frame, so many of the larger keypoints are removed by their border.
    for (double size : {0.0, 4.0, 6.0, 7.3, 10.0, 14.5, 21.0, 33.0, 47.0, 80.0, 111.0, 1e6}) {
        for (int i = 0; i < 4; ++i) {
            // x is drawn on its own line, before y. Within a single call, the order in which the
            // arguments are evaluated is unspecified.
            const float at = x(random);
            keypoints.push_back(keypointAt(at, y(random), size));
        }
    }
    // Size 10 has scale 8 and border 20. (20, 20) sits on the inclusive lower limit and stays. x
    // 19.99 falls below that limit and is dropped. y 219.99 is just under the exclusive limit 240
    // − 20 and stays.
    keypoints.push_back(keypointAt(20.0f, 20.0f, 10.0));
    keypoints.push_back(keypointAt(19.99f, 100.0f, 10.0));
    keypoints.push_back(keypointAt(160.0f, 219.99f, 10.0));
    return keypoints;
}

// Reads width bytes from data + y·width, so it presumes rows are packed without padding.
std::vector<unsigned char> row(const keldra::Layer<unsigned char>& layer, int y) {
    const unsigned char* start = layer.data + static_cast<std::size_t>(y) * layer.width;
    return std::vector<unsigned char>(start, start + layer.width);
}

// Uses exact equality on every float of the pattern. The extractor must therefore build points,
// sigmas and borders with the same float and double steps as ReferenceBrisk, or some entries will
// differ in their last bits.
TEST(BriskDescriptorExtractor, SystemPattern) {
    const BriskDescriptorExtractor& extractor = systemExtractor();
    EXPECT_EQ(extractor.pointCount(), 60u);
    EXPECT_EQ(extractor.shortPairCount(), 512u);
    EXPECT_EQ(extractor.longPairCount(), 870u);
    EXPECT_EQ(extractor.descriptorSize(), 64);
    EXPECT_EQ(extractor.scaleFactor(0), 1.0f);
    EXPECT_NEAR(extractor.scaleFactor(47), 18.79, 0.01);
    EXPECT_EQ(extractor.borderSize(0), 13u);
    EXPECT_EQ(extractor.borderSize(8), 20u);
    EXPECT_EQ(extractor.borderSize(14), 28u);
    EXPECT_EQ(extractor.borderSize(47), 209u);

    const ReferenceBrisk reference(true, true);
    ASSERT_EQ(reference.shortPairs.size(), 512u);
    ASSERT_EQ(reference.longPairs.size(), 870u);
    for (unsigned k = 0; k < 512; ++k) {
        EXPECT_EQ(extractor.shortPair(k).i, reference.shortPairs[k].first) << k;
        EXPECT_EQ(extractor.shortPair(k).j, reference.shortPairs[k].second) << k;
    }
    for (unsigned k = 0; k < 870; ++k) {
        EXPECT_EQ(extractor.longPair(k).weightedDx, reference.longPairs[k].dx) << k;
        EXPECT_EQ(extractor.longPair(k).weightedDy, reference.longPairs[k].dy) << k;
    }
    for (unsigned s = 0; s < 48; ++s) {
        EXPECT_EQ(extractor.borderSize(s), reference.border(static_cast<int>(s))) << s;
        // Rotation steps include the first, the last (511), half a turn (256) and two uneven ones,
        // checked at all 48 scales.
        for (unsigned t : {0u, 1u, 77u, 256u, 511u}) {
            for (unsigned p = 0; p < 60; ++p) {
                const ReferenceBrisk::Point q = reference.point(static_cast<int>(s), static_cast<int>(t), p);
                const BriskDescriptorExtractor::PatternPoint& e = extractor.patternPoint(s, t, p);
                ASSERT_EQ(e.x, q.x) << s << " " << t << " " << p;
                ASSERT_EQ(e.y, q.y) << s << " " << t << " " << p;
                ASSERT_EQ(e.sigma, q.sigma) << s << " " << t << " " << p;
            }
        }
    }
}

// One removeBorderKeypoints check on a 100×100 image: whether a keypoint at (x, y) with this size
// survives, and if it does, the scale index written for it.
struct BorderCase {
    const char* name;
    bool scaleInvariant;
    double size;
    float x;
    float y;
    bool kept;
    // The expected scale of a kept keypoint. For removed cases it is never read, such as the -1 of
    // the NaN size.
    int scale;
};

TEST(BriskDescriptorExtractor, BorderRemoval) {
    const BriskDescriptorExtractor withoutScale(true, false, 1.0f);
    const GreyImage image(100, 100);
    const BorderCase cases[] = {
        {"size 10 (border 20) at x 19.5", true, 10.0, 19.5f, 50.0f, false, 8},
        {"size 10 at x 20", true, 10.0, 20.0f, 50.0f, true, 8},
        {"size 10 at x 79.9", true, 10.0, 79.9f, 50.0f, true, 8},
        {"size 10 at x 80 of 100", true, 10.0, 80.0f, 50.0f, false, 8},
        {"size 10 at y 19.5", true, 10.0, 50.0f, 19.5f, false, 8},
        {"size 10 at y 80", true, 10.0, 50.0f, 80.0f, false, 8},
        {"size 6 (border 13) at 12.9", true, 6.0, 12.9f, 50.0f, false, 0},
        {"size 6 at 13", true, 6.0, 13.0f, 13.0f, true, 0},
        {"size 0 takes the first scale", true, 0.0, 13.0f, 13.0f, true, 0},
        {"negative size takes the first scale", true, -4.0, 13.0f, 13.0f, true, 0},
        {"size 1e6 (border 209) at x 209", true, 1e6, 209.0f, 50.0f, false, 47},
        {"infinite size takes the last scale", true, std::numeric_limits<double>::infinity(), 50.0f, 50.0f, false,
         47},
        {"size NaN is removed", true, std::numeric_limits<double>::quiet_NaN(), 50.0f, 50.0f, false, -1},
        {"NaN position is removed", true, 10.0, std::numeric_limits<float>::quiet_NaN(), 50.0f, false, 8},
        {"no scale invariance: border 28 at 27.9", false, 10.0, 27.9f, 50.0f, false, 14},
        {"no scale invariance: border 28 at 28", false, 10.0, 28.0f, 28.0f, true, 14},
        {"no scale invariance: size 1e6 at 28", false, 1e6, 28.0f, 28.0f, true, 14},
    };
    for (const BorderCase& c : cases) {
        // Scale-invariant cases use the shared extractor. The others use one built without scale
        // invariance, where every size takes scale 14 and border 28.
        const BriskDescriptorExtractor& extractor = c.scaleInvariant ? systemExtractor() : withoutScale;
        std::vector<InterestPoint> keypoints = {keypointAt(c.x, c.y, c.size)};
        // Starts with a stray entry, so the size assertion also shows that scales is rewritten to
        // match the survivors rather than appended to.
        std::vector<int> scales = {99};
        extractor.removeBorderKeypoints(viewOf(image), keypoints, scales);
        EXPECT_EQ(keypoints.size(), c.kept ? 1u : 0u) << c.name;
        ASSERT_EQ(scales.size(), keypoints.size()) << c.name;
        if (c.kept) {
            EXPECT_EQ(scales[0], c.scale) << c.name;
        }
    }
    // The border of size 1e6, checked on an image wide enough to keep it.
    const GreyImage wide(500, 500);
    // On 500 pixels, the border of 209 keeps keypoints with 209 ≤ x < 291.
    for (const auto& [x, kept] : {std::pair<float, bool>{208.9f, false}, {209.0f, true}, {290.9f, true},
                                  {291.0f, false}}) {
        std::vector<InterestPoint> keypoints = {keypointAt(x, 250.0f, 1e6)};
        std::vector<int> scales;
        systemExtractor().removeBorderKeypoints(viewOf(wide), keypoints, scales);
        EXPECT_EQ(keypoints.size(), kept ? 1u : 0u) << x;
    }
}

// Every survivor's scale must equal ReferenceBrisk::scaleIndex of its size. A second pass over the
// survivors must remove nothing and return the same scales and positions.
TEST(BriskDescriptorExtractor, BorderRemovalKeepsOrderAndIsIdempotent) {
    std::vector<InterestPoint> keypoints = frameKeypoints();
    const std::size_t before = keypoints.size();
    std::vector<int> scales;
    systemExtractor().removeBorderKeypoints(viewOf(frame()), keypoints, scales);
    // Some random keypoints lie within their border, so at least one is removed, while more than
    // 50 must remain.
    ASSERT_LT(keypoints.size(), before);
    ASSERT_GT(keypoints.size(), 50u);

    const ReferenceBrisk reference(true, true);
    for (std::size_t i = 0; i < keypoints.size(); ++i) {
        EXPECT_EQ(scales[i], reference.scaleIndex(keypoints[i].size)) << i;
    }
    std::vector<InterestPoint> again = keypoints;
    std::vector<int> scalesAgain;
    systemExtractor().removeBorderKeypoints(viewOf(frame()), again, scalesAgain);
    ASSERT_EQ(again.size(), keypoints.size());
    EXPECT_EQ(scalesAgain, scales);
    for (std::size_t i = 0; i < again.size(); ++i) {
        EXPECT_EQ(again[i].coordsPixel, keypoints[i].coordsPixel);
    }
}

TEST(BriskDescriptorExtractor, EmptyKeypointListGivesAnEmptyLayerOf64) {
    std::vector<InterestPoint> keypoints;
    // The layer starts at 5×5, and compute must reshape it to 64 wide and 0 high even when there
    // is nothing to describe.
    keldra::Layer<unsigned char> descriptors(5, 5, nullptr, FrameColorSpace::Grey);
    systemExtractor().compute(viewOf(frame()), keypoints, descriptors);
    EXPECT_EQ(descriptors.width, 64);
    EXPECT_EQ(descriptors.height, 0);
    EXPECT_EQ(descriptors.channels, 1);

    // Keypoints that all lie on the border leave the same.
    keypoints = {keypointAt(1.0f, 1.0f, 10.0), keypointAt(319.0f, 100.0f, 10.0)};
    systemExtractor().compute(viewOf(frame()), keypoints, descriptors);
    EXPECT_TRUE(keypoints.empty());
    EXPECT_EQ(descriptors.width, 64);
    EXPECT_EQ(descriptors.height, 0);
}

// Every sample of every scale, at rotations 0 and a few others: pixel by pixel, through the
// integral image and as the extractor chooses, all three equal the sum written out.
TEST(BriskDescriptorExtractor, SamplingPathsAgree) {
    const GreyImage& image = frame();
    const auto view = viewOf(image);
    keldra::Image<int> integral;
    BriskDescriptorExtractor::integralImage(view, integral);
    const BriskDescriptorExtractor& extractor = systemExtractor();
    const ReferenceBrisk reference(true, true);
    std::mt19937 random(3);
    std::uniform_real_distribution<float> offset(-0.5f, 0.5f);
    int integralChosen = 0;
    int directChosen = 0;
    for (unsigned s = 0; s < 48; s += 1) {
        const float border = static_cast<float>(extractor.borderSize(s));
        // From the first scale whose border fits twice into 240 rows no longer, no position is
        // left to test, so the loop stops there.
        if (2 * border >= 240.0f) {
            break;
        }
        // Picks a point 37% across the usable width and 61% down the usable height. It is then
        // moved by up to half a pixel, so square edges fall at varied fractions of a pixel.
        const float x = std::floor(border + (320.0f - 2 * border) * 0.37f) + offset(random);
        const float y = std::floor(border + (240.0f - 2 * border) * 0.61f) + offset(random);
        for (unsigned t : {0u, 100u, 333u}) {
            for (unsigned p = 0; p < 60; ++p) {
                const BriskDescriptorExtractor::PatternPoint& q = extractor.patternPoint(s, t, p);
                const float xf = x + q.x;
                const float yf = y + q.y;
                const int expected = ReferenceBrisk::sample(image, xf, yf, q.sigma);
                const int direct = brisk_sampling::sampleSquare(view, integral, xf, yf, q.sigma,
                                                                brisk_sampling::Path::Direct);
                const int viaIntegral = brisk_sampling::sampleSquare(view, integral, xf, yf, q.sigma,
                                                                     brisk_sampling::Path::Integral);
                ASSERT_EQ(direct, expected) << s << " " << t << " " << p;
                ASSERT_EQ(viaIntegral, expected) << s << " " << t << " " << p;
                ASSERT_EQ(extractor.smoothedIntensity(view, integral, x, y, s, t, p), expected);
                // Counts the interior columns plus interior rows of the snapped square. A count
                // above 2 is the test's model of when the extractor reads the integral image,
                // tallied only to show that both paths occur.
                const int inner = static_cast<int>(xf + q.sigma + 0.5) - static_cast<int>(xf - q.sigma + 0.5) - 1 +
                                  static_cast<int>(yf + q.sigma + 0.5) - static_cast<int>(yf - q.sigma + 0.5) - 1;
                (inner > 2 ? integralChosen : directChosen) += 1;
            }
        }
    }
    // Both paths were taken by the extractor's own choice.
    EXPECT_GT(integralChosen, 1000);
    EXPECT_GT(directChosen, 100);
}

// Samples worked out by hand. Samples are 1024 x the mean grey; the normaliser is truncated, so
// a uniform 200 under a square of sigma 3 reads 204849, not 204800.
TEST(BriskDescriptorExtractor, SamplesByHand) {
    // In halfBright, columns 20..39 are 200. In quadrant, those columns are 200 only where y ≥ 20
    // as well.
    GreyImage halfBright(40, 40, 0);
    GreyImage quadrant(40, 40, 0);
    for (int y = 0; y < 40; ++y) {
        for (int x = 20; x < 40; ++x) {
            halfBright.at(x, y) = 200;
            quadrant.at(x, y) = y >= 20 ? 200 : 0;
        }
    }
    struct Case {
        const char* name;
        const GreyImage* image;
        float x, y, sigma;
        int expected;
    };
    // In the quadrant case, rows and columns 18..21 are whole and only the 2×2 block at 20..21 is
    // bright, so it reads a quarter of 204800. At sigma 2 the area is 16, scaling 262144 divides
    // evenly and the normaliser is exactly 4096, so these cases have no rounding.
    const Case cases[] = {
        // Columns 18 to 21 whole, 20 and 21 bright: half of the square.
        {"half, pixel edges", &halfBright, 19.5f, 20.0f, 2.0f, 102400},
        // Columns 18 (a quarter) to 22 (three quarters): 2.75 of 4 bright.
        {"half, shifted a quarter", &halfBright, 20.25f, 20.0f, 2.0f, 140800},
        {"quadrant", &quadrant, 19.5f, 19.5f, 2.0f, 51200},
        {"all dark", &halfBright, 10.0f, 20.0f, 3.0f, 0},
        {"all bright", &halfBright, 30.0f, 20.0f, 3.0f, 204849},
    };
    for (const Case& c : cases) {
        keldra::Image<int> integral;
        BriskDescriptorExtractor::integralImage(viewOf(*c.image), integral);
        // The same square must read the same through both forced paths, and each image builds its
        // own integral image first.
        for (brisk_sampling::Path path : {brisk_sampling::Path::Direct, brisk_sampling::Path::Integral}) {
            EXPECT_EQ(brisk_sampling::sampleSquare(viewOf(*c.image), integral, c.x, c.y, c.sigma, path), c.expected)
                << c.name;
        }
    }
}

// Below a sigma of 0.5 the square covers less than a pixel and the image is read bilinearly.
// Every path gives samples on one scale, 1024 x the grey, so that a descriptor's comparisons
// between small and large samples compare like with like.
TEST(BriskDescriptorExtractor, EveryPathSamplesOnOneScale) {
    const GreyImage uniform(40, 40, 100);
    GreyImage ramp(40, 40);
    for (int y = 0; y < 40; ++y) {
        for (int x = 0; x < 40; ++x) {
            ramp.at(x, y) = static_cast<unsigned char>(x);
        }
    }
    keldra::Image<int> uniformIntegral;
    keldra::Image<int> rampIntegral;
    BriskDescriptorExtractor::integralImage(viewOf(uniform), uniformIntegral);
    BriskDescriptorExtractor::integralImage(viewOf(ramp), rampIntegral);
    // A whole-pixel, an off-centre and a half-pixel position. The uniform image must read the same
    // at all three, on every path.
    const float positions[][2] = {{20.0f, 20.0f}, {20.3f, 19.7f}, {20.5f, 20.5f}};
    struct Case {
        float sigma;
        int uniform;
    };
    // 1024 x 100, but for the truncated normaliser: at sigma 0.6 it is 4095 (of 4095.9998), and
    // the sample reads 102425.
    const Case cases[] = {{0.49f, 102400}, {0.5f, 102400}, {0.6f, 102425}, {2.0f, 102400}};
    for (const Case& c : cases) {
        const float sigma = c.sigma;
        for (const auto path :
             {brisk_sampling::Path::Chosen, brisk_sampling::Path::Direct, brisk_sampling::Path::Integral}) {
            for (const auto& p : positions) {
                EXPECT_EQ(brisk_sampling::sampleSquare(viewOf(uniform), uniformIntegral, p[0], p[1], sigma, path),
                          c.uniform)
                    << "sigma " << sigma << " at (" << p[0] << ", " << p[1] << ")";
            }
        }
    }
    // Bilinearly a quarter of the way from column 10 to 11 of a ramp of grey = column: 10.25.
    EXPECT_EQ(brisk_sampling::sampleSquare(viewOf(ramp), rampIntegral, 10.25f, 5.0f, 0.49f), 10496);
}

// The same on whole descriptors: on a ramp every sample reads the ramp at its point, so each
// bit compares the two points' positions along it. A pattern small enough that its inner ring is
// read bilinearly (pattern scales below about 0.505) compares those samples with the others'
// like with like, as the system's pattern does.
TEST(BriskDescriptorExtractor, SmallPatternsCompareTheirSamplesOnOneScale) {
    struct Ramp {
        const char* name;
        int dx;
        int dy;
    };
    for (const float patternScale : {0.45f, 0.5f, 0.6f, 1.0f}) {
        // Rotation invariance is off, so descriptors are sampled at rotation 0 and patternPoint(0,
        // 0, ·) gives the points each pair compares.
        const BriskDescriptorExtractor extractor(false, true, patternScale);
        for (const Ramp ramp : {Ramp{"along x", 3, 0}, Ramp{"along y", 0, 3}, Ramp{"diagonal", 2, 1}}) {
            GreyImage image(64, 64);
            for (int y = 0; y < 64; ++y) {
                for (int x = 0; x < 64; ++x) {
                    // Grey values stay below 256: the largest is 20 + 3·63 = 209.
                    image.at(x, y) = static_cast<unsigned char>(20 + ramp.dx * x + ramp.dy * y);
                }
            }
            // Size 6 gives scale 0. The non-integer position keeps samples off pixel centres.
            std::vector<InterestPoint> keypoints = {keypointAt(31.3f, 32.7f, 6.0)};
            keldra::Layer<unsigned char> descriptors;
            extractor.compute(viewOf(image), keypoints, descriptors);
            ASSERT_EQ(descriptors.height, 1) << ramp.name << ", pattern scale " << patternScale;
            int compared = 0;
            for (unsigned int k = 0; k < extractor.shortPairCount(); ++k) {
                const auto& pair = extractor.shortPair(k);
                const auto& a = extractor.patternPoint(0, 0, pair.i);
                const auto& b = extractor.patternPoint(0, 0, pair.j);
                // The ramp's grey difference between points a and b. On the x ramp, for example,
                // points 2 pixels apart in x differ by 6 grey levels.
                const float along =
                    static_cast<float>(ramp.dx) * (a.x - b.x) + static_cast<float>(ramp.dy) * (a.y - b.y);
                // Squares read the ramp as the steps of its pixels, off by up to half a pixel's
                // rise on each side: pairs three grey levels apart are beyond that.
                if (std::fabs(along) < 3.0f) {
                    continue;
                }
                ++compared;
                // Reads bit k from byte k/8, bit k%8, the layout the reference builds from 32-bit
                // words.
                const bool bit = ((*descriptors.ptr(static_cast<int>(k / 8), 0) >> (k % 8)) & 1) != 0;
                EXPECT_EQ(bit, along > 0.0f) << ramp.name << ", pattern scale " << patternScale << ", pair " << k;
            }
            EXPECT_GT(compared, 100) << ramp.name << ", pattern scale " << patternScale;
        }
    }
}

struct Variant {
    const char* name;
    bool rotationInvariant;
    bool scaleInvariant;
};

// Angles and descriptors of a textured frame equal those of the definition written out, with
// rotation invariance on and off and scale invariance on and off.
TEST(BriskDescriptorExtractor, DescriptorsEqualTheDefinition) {
    const std::vector<InterestPoint> keypoints = frameKeypoints();
    // Three variants; the one that turns both invariances off is not among them.
    for (const Variant& variant : {Variant{"rotation and scale", true, true}, Variant{"scale only", false, true},
                                   Variant{"rotation only", true, false}}) {
        const BriskDescriptorExtractor extractor(variant.rotationInvariant, variant.scaleInvariant, 1.0f);
        std::vector<InterestPoint> actual = keypoints;
        keldra::Layer<unsigned char> descriptors;
        extractor.compute(viewOf(frame()), actual, descriptors);

        // The reference gets the unfiltered keypoints and drops border keypoints itself, so
        // matching sizes also checks border removal.
        const ReferenceBrisk::Result expected =
            ReferenceBrisk(variant.rotationInvariant, variant.scaleInvariant).describe(frame(), keypoints);
        ASSERT_EQ(actual.size(), expected.keypoints.size()) << variant.name;
        ASSERT_GT(actual.size(), 50u);
        ASSERT_EQ(descriptors.height, static_cast<int>(actual.size()));
        ASSERT_EQ(descriptors.width, 64);
        int bitsSet = 0;
        for (std::size_t k = 0; k < actual.size(); ++k) {
            EXPECT_EQ(actual[k].coordsPixel, expected.keypoints[k].coordsPixel) << variant.name << " " << k;
            EXPECT_EQ(actual[k].angle, expected.keypoints[k].angle) << variant.name << " " << k;
            EXPECT_EQ(row(descriptors, static_cast<int>(k)), expected.descriptors[k]) << variant.name << " " << k;
            for (unsigned char byte : row(descriptors, static_cast<int>(k))) {
                bitsSet += __builtin_popcount(byte);
            }
        }
        // Descriptors of texture: about half the bits set.
        EXPECT_GT(bitsSet, static_cast<int>(actual.size()) * 512 / 4) << variant.name;
        EXPECT_LT(bitsSet, static_cast<int>(actual.size()) * 512 * 3 / 4) << variant.name;
        if (!variant.rotationInvariant) {
            // The detector's angles (-1) stay.
            for (const InterestPoint& keypoint : actual) {
                EXPECT_EQ(keypoint.angle, -1.0);
            }
        }
    }
}

// Turning the image turns the orientation with it and leaves the descriptor nearly unchanged.
TEST(BriskDescriptorExtractor, OrientationFollowsTheImage) {
    const GreyImage& image = frame();
    // Width and height swap for the quarter turn.
    GreyImage turned(image.height, image.width);
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            // A quarter turn: (x, y) goes to (height - 1 - y, x).
            turned.at(image.height - 1 - y, x) = image.at(x, y);
        }
    }
    std::vector<InterestPoint> keypoints;
    std::vector<InterestPoint> turnedKeypoints;
    // A grid inside the frame. Each keypoint is paired with the point it maps to, (height − 1 − y,
    // x), so the k-th entries of both lists describe the same patch. Size 12 gives scale 11.
    for (float x = 60.0f; x <= 260.0f; x += 20.0f) {
        for (float y = 60.0f; y <= 180.0f; y += 20.0f) {
            keypoints.push_back(keypointAt(x, y, 12.0));
            turnedKeypoints.push_back(keypointAt(static_cast<float>(image.height - 1) - y, x, 12.0));
        }
    }
    keldra::Layer<unsigned char> descriptors;
    keldra::Layer<unsigned char> turnedDescriptors;
    systemExtractor().compute(viewOf(image), keypoints, descriptors);
    systemExtractor().compute(viewOf(turned), turnedKeypoints, turnedDescriptors);
    ASSERT_EQ(keypoints.size(), turnedKeypoints.size());
    int closeAngles = 0;
    int closeDescriptors = 0;
    for (std::size_t k = 0; k < keypoints.size(); ++k) {
        // std::remainder maps the difference into −180..180, so a residual of 359° counts as −1°.
        const double turn = std::remainder(turnedKeypoints[k].angle - keypoints[k].angle - 90.0, 360.0);
        closeAngles += std::fabs(turn) < 5.0 ? 1 : 0;
        int distance = 0;
        for (int b = 0; b < 64; ++b) {
            distance += __builtin_popcount(row(descriptors, static_cast<int>(k))[b] ^
                                           row(turnedDescriptors, static_cast<int>(k))[b]);
        }
        // The descriptors count as close when fewer than 100 of their 512 bits differ.
        closeDescriptors += distance < 100 ? 1 : 0;
    }
    // At least 90% of keypoints must pass on each count.
    EXPECT_GE(closeAngles * 10, static_cast<int>(keypoints.size()) * 9) << closeAngles << " of " << keypoints.size();
    EXPECT_GE(closeDescriptors * 10, static_cast<int>(keypoints.size()) * 9)
        << closeDescriptors << " of " << keypoints.size();
}

TEST(BriskDescriptorExtractor, BothComputeFormsAgree) {
    std::vector<InterestPoint> forLayer = frameKeypoints();
    std::vector<InterestPoint> forPoints = forLayer;
    keldra::Layer<unsigned char> descriptors;
    systemExtractor().compute(viewOf(frame()), forLayer, descriptors);

    std::vector<keldra::FeaturePoint> featurePoints;
    // A pre-existing entry of descriptor length 7. compute must append after it and leave it
    // unchanged.
    featurePoints.emplace_back(7);
    systemExtractor().compute(viewOf(frame()), forPoints, featurePoints);

    ASSERT_EQ(forPoints.size(), forLayer.size());
    ASSERT_EQ(featurePoints.size(), forLayer.size() + 1);
    EXPECT_EQ(featurePoints[0].descriptorLength, 7);
    for (std::size_t k = 0; k < forLayer.size(); ++k) {
        EXPECT_EQ(forPoints[k].coordsPixel, forLayer[k].coordsPixel);
        EXPECT_EQ(forPoints[k].angle, forLayer[k].angle);
        const keldra::FeaturePoint& point = featurePoints[k + 1];
        EXPECT_EQ(point.descriptorLength, 64);
        EXPECT_EQ(point.descriptor, row(descriptors, static_cast<int>(k))) << k;
        // The list of keypoints carries the positions; the feature points keep their defaults.
        EXPECT_EQ(point.coordsPixel[0], 0.0f);
        EXPECT_EQ(point.response, -1.0);
    }
}

// compute on the system extractor supplies the reference angles. computeAngle must give the same
// angles and removals, even on an extractor built without rotation invariance.
TEST(BriskDescriptorExtractor, ComputeAngleSetsTheDescriptorsAngles) {
    const std::vector<InterestPoint> keypoints = frameKeypoints();
    std::vector<InterestPoint> described = keypoints;
    keldra::Layer<unsigned char> descriptors;
    systemExtractor().compute(viewOf(frame()), described, descriptors);

    // Also without rotation invariance: asking for angles gives them.
    const BriskDescriptorExtractor withoutRotation(false, true, 1.0f);
    for (const BriskDescriptorExtractor* extractor : {&systemExtractor(), &withoutRotation}) {
        std::vector<InterestPoint> oriented = keypoints;
        extractor->computeAngle(viewOf(frame()), oriented);
        ASSERT_EQ(oriented.size(), described.size());
        for (std::size_t k = 0; k < oriented.size(); ++k) {
            EXPECT_EQ(oriented[k].coordsPixel, described[k].coordsPixel);
            EXPECT_EQ(oriented[k].angle, described[k].angle) << k;
        }
    }
}

TEST(BriskDescriptorExtractor, PaddedRowsAndChannels) {
    const GreyImage& image = frame();
    // The frame inside a wider block of other bytes: a view with a stride of 333.
    std::vector<unsigned char> padded(static_cast<std::size_t>(333) * image.height, 17);
    for (int y = 0; y < image.height; ++y) {
        std::copy(image.ptr(0, y), image.ptr(0, y) + image.width, padded.data() + static_cast<std::size_t>(y) * 333);
    }
    keldra::WrappedLayer<unsigned char> block(333, image.height, padded.data(), FrameColorSpace::Grey);
    const keldra::SubImage<unsigned char> view(block, 0, 0, image.width, image.height);

    std::vector<InterestPoint> packedKeypoints = frameKeypoints();
    std::vector<InterestPoint> paddedKeypoints = packedKeypoints;
    keldra::Layer<unsigned char> packedDescriptors;
    keldra::Layer<unsigned char> paddedDescriptors;
    systemExtractor().compute(viewOf(image), packedKeypoints, packedDescriptors);
    systemExtractor().compute(view, paddedKeypoints, paddedDescriptors);
    ASSERT_EQ(paddedDescriptors.height, packedDescriptors.height);
    for (int k = 0; k < packedDescriptors.height; ++k) {
        EXPECT_EQ(row(paddedDescriptors, k), row(packedDescriptors, k)) << k;
        EXPECT_EQ(paddedKeypoints[static_cast<std::size_t>(k)].angle,
                  packedKeypoints[static_cast<std::size_t>(k)].angle);
    }
    keldra::Image<int> packedIntegral;
    keldra::Image<int> paddedIntegral;
    BriskDescriptorExtractor::integralImage(viewOf(image), packedIntegral);
    BriskDescriptorExtractor::integralImage(view, paddedIntegral);
    // The integral image is one larger than the image on each axis and depends only on the viewed
    // pixels, not on the stride.
    ASSERT_EQ(paddedIntegral.width, 321);
    ASSERT_EQ(paddedIntegral.height, 241);
    EXPECT_TRUE(std::equal(packedIntegral.data, packedIntegral.data + 321 * 241, paddedIntegral.data));

    // Three channels: no descriptors, and no keypoints left to misalign with them.
    std::vector<unsigned char> rgb(static_cast<std::size_t>(image.width) * image.height * 3, 90);
    const keldra::WrappedLayer<unsigned char> colour(image.width, image.height, rgb.data(), FrameColorSpace::RGB);
    std::vector<InterestPoint> keypoints = frameKeypoints();
    // The descriptor layer, the feature point list and computeAngle all leave the keypoint list
    // empty for a three-channel image.
    systemExtractor().compute(colour, keypoints, paddedDescriptors);
    EXPECT_TRUE(keypoints.empty());
    EXPECT_EQ(paddedDescriptors.height, 0);
    EXPECT_EQ(paddedDescriptors.width, 64);
    keypoints = frameKeypoints();
    std::vector<keldra::FeaturePoint> featurePoints;
    systemExtractor().compute(colour, keypoints, featurePoints);
    EXPECT_TRUE(keypoints.empty());
    EXPECT_TRUE(featurePoints.empty());
    keypoints = frameKeypoints();
    systemExtractor().computeAngle(colour, keypoints);
    EXPECT_TRUE(keypoints.empty());
}

TEST(BriskDescriptorExtractor, WarmComputeAllocatesOnlyItsOutput) {
    const std::vector<InterestPoint> keypoints = frameKeypoints();
    keldra::Layer<unsigned char> descriptors;
    std::vector<InterestPoint> working = keypoints;
    systemExtractor().compute(viewOf(frame()), working, descriptors);
    // A second layer built from the first result's size and data pointer, compared with the result
    // of the warm run.
    const keldra::Layer<unsigned char> first(descriptors.width, descriptors.height, descriptors.data,
                                             FrameColorSpace::Grey);

    // compute removes keypoints and writes angles in place, so the list is restored before each
    // run. The warm run then produces output of the same size.
    working = keypoints;
    long allocations = 0;
    {
        ovrix::test::AllocationCounter counter;
        systemExtractor().compute(viewOf(frame()), working, descriptors);
        allocations = counter.count();
    }
    EXPECT_EQ(allocations, 0);
    EXPECT_TRUE(std::equal(first.data, first.data + first.width * first.height, descriptors.data));

    // A layer that shares its block with a copy gets a new one, so the copy keeps its rows.
    const keldra::Layer<unsigned char> kept = descriptors;
    working = keypoints;
    {
        ovrix::test::AllocationCounter counter;
        systemExtractor().compute(viewOf(frame()), working, descriptors);
        allocations = counter.count();
    }
    EXPECT_FALSE(descriptors.sharesPixelsWith(kept));
    EXPECT_LE(allocations, 2);  // the block and its shared count

    // Feature points: one descriptor each.
    std::vector<keldra::FeaturePoint> featurePoints;
    // Reserved outside the counter, so growing the vector allocates nothing while counting. Only
    // the descriptor of each appended feature point remains to be counted.
    featurePoints.reserve(keypoints.size());
    working = keypoints;
    {
        ovrix::test::AllocationCounter counter;
        systemExtractor().compute(viewOf(frame()), working, featurePoints);
        allocations = counter.count();
    }
    EXPECT_EQ(allocations, static_cast<long>(featurePoints.size()));

    working = keypoints;
    {
        ovrix::test::AllocationCounter counter;
        systemExtractor().computeAngle(viewOf(frame()), working);
        allocations = counter.count();
    }
    EXPECT_EQ(allocations, 0);
}

TEST(BriskDescriptorExtractor, OneExtractorOnSeveralThreads) {
    const std::vector<InterestPoint> keypoints = frameKeypoints();
    std::vector<InterestPoint> expectedKeypoints = keypoints;
    keldra::Layer<unsigned char> expected;
    systemExtractor().compute(viewOf(frame()), expectedKeypoints, expected);

    std::vector<keldra::Layer<unsigned char>> results(4);
    std::vector<std::thread> threads;
    // Four threads each compute three times into their own element of results, using the shared
    // const extractor. Every result must equal the single-threaded one.
    for (auto& result : results) {
        threads.emplace_back([&keypoints, &result] {
            for (int repeat = 0; repeat < 3; ++repeat) {
                std::vector<InterestPoint> working = keypoints;
                systemExtractor().compute(viewOf(frame()), working, result);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (const auto& result : results) {
        ASSERT_EQ(result.height, expected.height);
        EXPECT_TRUE(std::equal(expected.data, expected.data + expected.width * expected.height, result.data));
    }
}

TEST(BriskDescriptorExtractor, IndexMapChoosesEachShortPairsBit) {
    // A separate extractor, so that regenerating its kernel leaves the shared one untouched for
    // comparison.
    BriskDescriptorExtractor extractor(true, true, 1.0f);
    std::vector<float> radii;
    for (double r : {0.0, 2.9, 4.9, 7.4, 10.8}) {
        radii.push_back(static_cast<float>(0.85 * r));
    }
    const std::vector<int> counts = {1, 10, 14, 15, 20};
    std::vector<int> reversed(512);
    for (int k = 0; k < 512; ++k) {
        reversed[static_cast<std::size_t>(k)] = 511 - k;
    }
    // The last argument maps short pairs to bit positions. With the reversed map, bit 511 − k must
    // hold the system pattern's pair k.
    extractor.generateKernel(radii, counts, 5.85f, 8.2f, reversed);
    ASSERT_EQ(extractor.shortPairCount(), 512u);
    for (unsigned k = 0; k < 512; ++k) {
        EXPECT_EQ(extractor.shortPair(511 - k).i, systemExtractor().shortPair(k).i);
        EXPECT_EQ(extractor.shortPair(511 - k).j, systemExtractor().shortPair(k).j);
    }

    // Maps that lose or double a bit, or are too short, are refused and change nothing.
    std::vector<int> doubled = reversed;
    doubled[3] = doubled[4];
    std::vector<int> outside = reversed;
    outside[0] = 512;
    std::vector<int> negative = reversed;
    negative[0] = -1;
    std::vector<int> tooShort(reversed.begin(), reversed.begin() + 511);
    for (const std::vector<int>* map : {&doubled, &outside, &negative, &tooShort}) {
        EXPECT_THROW(extractor.generateKernel(radii, counts, 5.85f, 8.2f, *map), std::invalid_argument);
        // After each refusal, the reversed kernel must still be in place.
        EXPECT_EQ(extractor.shortPair(0).i, systemExtractor().shortPair(511).i);
    }
    // Further refusals: fewer counts than radii, a negative or NaN radius, and a ring of zero
    // points. After all of them, the 60-point pattern remains.
    EXPECT_THROW(extractor.generateKernel(radii, {1, 10, 14}, 5.85f, 8.2f, {}), std::invalid_argument);
    EXPECT_THROW(extractor.generateKernel({0.0f, -1.0f}, {1, 10}, 5.85f, 8.2f, {}), std::invalid_argument);
    EXPECT_THROW(extractor.generateKernel({0.0f, std::nanf("")}, {1, 10}, 5.85f, 8.2f, {}), std::invalid_argument);
    EXPECT_THROW(extractor.generateKernel({0.0f}, {0}, 5.85f, 8.2f, {}), std::invalid_argument);
    EXPECT_EQ(extractor.pointCount(), 60u);
}

TEST(BriskDescriptorExtractor, PatternScalesThatCannotBeSampledAreRefused) {
    for (float scale : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                        40.0f}) {
        // Zero, negative, NaN, infinite and 40 are each refused by the constructor.
        EXPECT_THROW(BriskDescriptorExtractor(true, true, scale), std::invalid_argument) << scale;
    }
}

#ifdef OVRIX_HAVE_OPENCV

// cv::integral with CV_32S also adds one leading row and column, so the sizes and every entry must
// match. The images include a single 3×1 row of 255.
TEST(BriskIntegralImageOpenCv, EqualsOpenCvsIntegral) {
    for (const GreyImage& image : {frame(), test::noiseImage(17, 5, 2), GreyImage(3, 1, 255)}) {
        keldra::Image<int> integral;
        BriskDescriptorExtractor::integralImage(viewOf(image), integral);
        // The const_cast only lets the Mat wrap the pixels; cv::integral reads its source without
        // writing it.
        const cv::Mat source(image.height, image.width, CV_8UC1, const_cast<unsigned char*>(image.pixels.data()));
        cv::Mat expected;
        cv::integral(source, expected, CV_32S);
        ASSERT_EQ(integral.width, expected.cols);
        ASSERT_EQ(integral.height, expected.rows);
        for (int y = 0; y < expected.rows; ++y) {
            for (int x = 0; x < expected.cols; ++x) {
                ASSERT_EQ(*integral.ptr(x, y), expected.at<int>(y, x)) << x << " " << y;
            }
        }
    }
}

#else

// Registered under the same name, so the test list is the same with or without OpenCV and the test
// is reported as skipped.
TEST(BriskIntegralImageOpenCv, EqualsOpenCvsIntegral) {
    GTEST_SKIP() << "built without OpenCV (libopencv-dev): comparison skipped";
}

#endif

}  // namespace
}  // namespace rororiRodorazi
