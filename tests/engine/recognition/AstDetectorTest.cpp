/*
 * Checks the two segment-test corner detectors, on an 8-pixel ring and a 16-pixel ring, against
 * hand-built images and against the reference rules in the corner test support. It covers which
 * pixels are corners, the score each corner gets, border handling, widths beyond 16-bit offsets,
 * non-maximum suppression, every available vector instruction set, and reuse after resizing. Every
 * test that goes through the `Mask` table runs one body for both rings. A detector is built for a
 * size and threshold, and the tests always call `detect` before `nms` or `score`, whose results
 * are read through `scores`.
 */
#include "engine/compute/kernels/VectorTargets.h"
#include "engine/recognition/AgastDetector5_8.h"
#include "engine/recognition/OastDetector9_16.h"
#include "tests/engine/recognition/CornerTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace rororiRodorazi {
namespace {

using test::GreyImage;
using test::Point;

// One mask: how to make its detector, its ring and the run a corner needs.
struct Mask {
    // Used in SCOPED_TRACE messages so a failure names the ring it came from.
    std::string name;
    std::function<std::unique_ptr<AstDetector>(int width, int height, int threshold)> make;
    // Refers to the support's list of (dx, dy) offsets from the centre, in ring order; runs may
    // wrap from the last entry through the first.
    const std::vector<std::pair<int, int>>& ring;
    // Consecutive ring pixels, all brighter or all darker, that a corner needs: 5 of 8 or 9 of 16.
    int run;
    // The ring's reach: rows and columns closer than this to an edge are never candidates, as
    // SmallestImages checks.
    int border;
};

// Built once on first use; each entry's lambda makes a fresh detector for any size and threshold,
// so tests never share detector state.
const std::vector<Mask>& masks() {
    static const std::vector<Mask> all = {
        {"5_8", [](int w, int h, int b) { return std::make_unique<AgastDetector5_8>(w, h, b); }, test::ring5_8(), 5, 1},
        {"9_16", [](int w, int h, int b) { return std::make_unique<OastDetector9_16>(w, h, b); }, test::ring9_16(), 9,
         3},
    };
    return all;
}

// Converts the detector's CvPoint list to the support's Point, keeping order, so EXPECT_EQ can
// compare whole lists.
std::vector<Point> points(const std::vector<CvPoint>& list) {
    std::vector<Point> out;
    for (const CvPoint& p : list) {
        out.push_back(Point{p.x, p.y});
    }
    return out;
}

// An 11 x 11 image puts five pixels on every side of (5, 5), more than the larger ring's reach of
// 3, so either ring fits around the centre.
constexpr int kSide = 11;
constexpr int kCentre = 5;

// A uniform kSide x kSide image of `base` whose ring pixels around the centre get `ringValues`
// (in ring order) and whose centre gets `centre`.
GreyImage ringImage(const Mask& mask, int base, int centre, const std::vector<int>& ringValues) {
    GreyImage image(kSide, kSide, static_cast<unsigned char>(base));
    image.at(kCentre, kCentre) = static_cast<unsigned char>(centre);
    // Only the first ringValues.size() ring pixels are set, so an empty list leaves the ring at
    // `base`; the list must not be longer than the ring.
    for (std::size_t i = 0; i < ringValues.size(); ++i) {
        image.at(kCentre + mask.ring[i].first, kCentre + mask.ring[i].second) = static_cast<unsigned char>(ringValues[i]);
    }
    return image;
}

// On a flat image no ring pixel differs from the centre, so nothing is found and the score falls
// back to the threshold itself, even at 254.
TEST(AstDetector, UniformImageHasNoCornersAndScoresTheThreshold) {
    for (const Mask& mask : masks()) {
        SCOPED_TRACE(mask.name);
        const GreyImage image(kSide, kSide, 77);
        for (int b : {0, 10, 254}) {
            auto detector = mask.make(kSide, kSide, b);
            EXPECT_TRUE(detector->detect(image.pixels.data()).empty()) << "b " << b;
            EXPECT_EQ(detector->cornerScore(image.ptr(kCentre, kCentre)), b);
        }
    }
}

TEST(AstDetector, SinglePixelOffByHundred) {
    struct Case {
        int b;
        bool corner;
        int score;
    };
    // Every ring pixel differs from the centre by exactly 100 and the test is strict, so
    // thresholds up to 99 pass and 100 fails; a corner scores 99, the largest threshold at which
    // it still passes, and a non-corner scores b.
    const Case cases[] = {{0, true, 99}, {30, true, 99}, {99, true, 99}, {100, false, 100}};
    for (const Mask& mask : masks()) {
        for (int centre : {200, 0}) {  // a +100 and a -100 pixel on 100
            // With no ring values the whole image is 100 except the centre.
            const GreyImage image = ringImage(mask, 100, centre, {});
            for (const Case& c : cases) {
                SCOPED_TRACE(mask.name + " centre " + std::to_string(centre) + " b " + std::to_string(c.b));
                auto detector = mask.make(kSide, kSide, c.b);
                const std::vector<Point> found = points(detector->detect(image.pixels.data()));
                const std::vector<Point> expected =
                    c.corner ? std::vector<Point>{{kCentre, kCentre}} : std::vector<Point>{};
                EXPECT_EQ(found, expected);
                EXPECT_EQ(detector->cornerScore(image.ptr(kCentre, kCentre)), c.score);
            }
        }
    }
}

TEST(AstDetector, RunLengthsThroughIndexZero) {
    for (const Mask& mask : masks()) {
        const int n = static_cast<int>(mask.ring.size());
        for (int length : {mask.run - 1, mask.run}) {
            for (int value : {150, 50}) {  // brighter, darker than the centre 100
                // The run ends at index 1 and so wraps from the last index through index 0.
                std::vector<int> ring(n, 100);
                for (int i = 0; i < length; ++i) {
                    // Sets indices n + 2 - length through n + 1, modulo n. For the 8 ring and
                    // length 5 that is 5, 6, 7, 0, 1; for length 4 it is 6, 7, 0, 1, one short of
                    // a corner.
                    ring[(n + 2 - length + i) % n] = value;
                }
                SCOPED_TRACE(mask.name + " run " + std::to_string(length) + " of " + std::to_string(value));
                const GreyImage image = ringImage(mask, 100, 100, ring);
                auto detector = mask.make(kSide, kSide, 10);
                const std::vector<Point> found = points(detector->detect(image.pixels.data()));
                const bool centreFound = std::find(found.begin(), found.end(), Point{kCentre, kCentre}) != found.end();
                EXPECT_EQ(centreFound, length >= mask.run);
                // The run differs from the centre by 50, so a corner scores 49; a run one short is
                // no corner and scores the threshold, 10.
                EXPECT_EQ(detector->cornerScore(image.ptr(kCentre, kCentre)), length >= mask.run ? 49 : 10);
            }
        }
    }
}

TEST(AstDetector, RingPixelAtExactlyTheThresholdIsNotBrighter) {
    for (const Mask& mask : masks()) {
        SCOPED_TRACE(mask.name);
        const int t = 20;
        // Ground and ring are 120 against a centre of 100: a difference of exactly t = 20 fails at
        // threshold 20 and passes at 19, where the score is 20 - 1 = 19.
        const GreyImage image = ringImage(mask, 100 + t, 100, std::vector<int>(mask.ring.size(), 100 + t));
        auto atT = mask.make(kSide, kSide, t);
        const std::vector<Point> found = points(atT->detect(image.pixels.data()));
        EXPECT_EQ(std::find(found.begin(), found.end(), Point{kCentre, kCentre}), found.end());
        auto below = mask.make(kSide, kSide, t - 1);
        const std::vector<Point> foundBelow = points(below->detect(image.pixels.data()));
        EXPECT_NE(std::find(foundBelow.begin(), foundBelow.end(), Point{kCentre, kCentre}), foundBelow.end());
        EXPECT_EQ(below->cornerScore(image.ptr(kCentre, kCentre)), t - 1);
    }
}

TEST(AstDetector, SmallestImages) {
    // A dark pixel on bright ground is a corner wherever its ring fits.
    const auto darkDot = [](int width, int height, int x, int y) {
        GreyImage image(width, height, 200);
        image.at(x, y) = 0;
        return image;
    };
    // The 16 ring reaches 3 pixels, so 7 rows leave row 3 as the only candidate row and 6 rows
    // leave none; width 9 leaves columns 3 to 5.
    const GreyImage seven = darkDot(9, 7, 4, 3);
    OastDetector9_16 oast7(9, 7, 20);
    EXPECT_EQ(points(oast7.detect(seven.pixels.data())), (std::vector<Point>{{4, 3}}));
    const GreyImage six = darkDot(9, 6, 4, 3);
    OastDetector9_16 oast6(9, 6, 20);
    EXPECT_TRUE(oast6.detect(six.pixels.data()).empty());

    // On 3 rows the 8 ring, reaching 1 pixel, leaves only row 1 and columns 1 to 38; 2 rows leave
    // no candidate row.
    const GreyImage noise = test::noiseImage(40, 3, 5);
    AgastDetector5_8 agast3(40, 3, 5);
    const std::vector<CvPoint>& found = agast3.detect(noise.pixels.data());
    EXPECT_FALSE(found.empty());
    for (const CvPoint& p : found) {
        EXPECT_EQ(p.y, 1);
        EXPECT_TRUE(p.x >= 1 && p.x <= 38);
    }
    AgastDetector5_8 agast2(40, 2, 5);
    EXPECT_TRUE(agast2.detect(noise.pixels.data()).empty());
}

TEST(AstDetector, WideImages) {
    // Three rows of more than 10,922 columns (one row of more than 32,766 for the 5_8 ring) lie
    // beyond 16-bit offsets.
    struct Case {
        std::string name;
        std::unique_ptr<AstDetector> detector;
        int width, height, x, y;
    };
    // Each dark pixel sits near the right end of a middle row, so the ring's reach of 3 rows of
    // 11000 (33000) or 1 row of 33000 exceeds 32,767.
    Case cases[] = {
        {"9_16", std::make_unique<OastDetector9_16>(11000, 7, 20), 11000, 7, 10990, 3},
        {"5_8", std::make_unique<AgastDetector5_8>(33000, 3, 20), 33000, 3, 32990, 1},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        GreyImage image(c.width, c.height, 200);
        image.at(c.x, c.y) = 0;
        EXPECT_EQ(points(c.detector->detect(image.pixels.data())), (std::vector<Point>{{c.x, c.y}}));
        // A 0 pixel on 200 differs by 200 everywhere on its ring, so it scores 199.
        EXPECT_EQ(c.detector->cornerScore(image.ptr(c.x, c.y)), 199);
    }
}

// Scores each listed pixel by its own value, so that suppression can be driven by hand: the
// corners are the non-zero pixels.
class ValueScored : public AstDetector {
public:
    ValueScored(int width, int height) : AstDetector(width, height, 0) {}
    // Lists every non-zero pixel in row-major order through the base's addCorner, with no border,
    // so a test can place corners anywhere.
    const std::vector<CvPoint>& detect(const unsigned char* image) override {
        cornerList.clear();
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                if (image[y * width + x] != 0) {
                    addCorner(x, y);
                }
            }
        }
        return cornerList;
    }
    int get_borderWidth() const override { return 0; }
    void init_pattern() override {}
    // The score is the pixel value itself, so nms compares exactly the values a case wrote.
    int cornerScore(const unsigned char* pixel) const override { return *pixel; }
};

TEST(AstDetector, SuppressionByHand) {
    struct Case {
        std::string name;
        std::vector<std::pair<Point, int>> corners;  // position, score
        std::vector<Point> kept;
    };
    // Together the cases expect one survivor per group of corners joined through left, right,
    // upper or lower neighbours: the highest score, with ties going to the corner later in
    // row-major order. Diagonal contact does not join two corners.
    const Case cases[] = {
        {"equal stacked keep the lower", {{{2, 2}, 5}, {{2, 3}, 5}}, {{2, 3}}},
        {"equal side by side keep the right", {{{2, 2}, 5}, {{3, 2}, 5}}, {{3, 2}}},
        {"run 5 9 7 keeps the middle", {{{2, 2}, 5}, {{3, 2}, 9}, {{4, 2}, 7}}, {{3, 2}}},
        {"stronger upper stays", {{{2, 2}, 9}, {{2, 3}, 4}}, {{2, 2}}},
        {"diagonal neighbours are apart", {{{2, 2}, 5}, {{3, 3}, 9}}, {{2, 2}, {3, 3}}},
        {"two groups met through above and left",
         {{{4, 1}, 8}, {{2, 2}, 6}, {{4, 2}, 3}, {{2, 3}, 2}, {{3, 3}, 2}, {{4, 3}, 1}},
         {{4, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases rely on unlisted pixels being zero, so only the listed ones become corners.
        GreyImage image(8, 6);
        for (const auto& [p, score] : c.corners) {
            image.at(p.x, p.y) = static_cast<unsigned char>(score);
        }
        ValueScored detector(8, 6);
        detector.detect(image.pixels.data());
        EXPECT_EQ(points(detector.nms(image.pixels.data())), c.kept);
    }
}

TEST(AstDetector, NoiseImagesMatchTheRulesCountedOut) {
    for (const Mask& mask : masks()) {
        for (std::uint32_t seed : {1u, 2u, 3u}) {
            const int width = 37 + static_cast<int>(seed);
            const int height = 29;
            const GreyImage image = test::noiseImage(width, height, seed);
            for (int b : {20, 60}) {
                SCOPED_TRACE(mask.name + " seed " + std::to_string(seed) + " b " + std::to_string(b));
                std::vector<Point> expectedCorners;
                std::vector<int> expectedScores;
                // The expected lists are built in the same row-major order as detect's list, with
                // the border left out.
                for (int y = mask.border; y < height - mask.border; ++y) {
                    for (int x = mask.border; x < width - mask.border; ++x) {
                        if (test::referencePasses(image, x, y, mask.ring, mask.run, b)) {
                            expectedCorners.push_back(Point{x, y});
                            expectedScores.push_back(test::referenceScore(image, x, y, mask.ring, mask.run, b));
                        }
                    }
                }
                // Guards against a seed and threshold that find too few corners for the comparison
                // to mean anything.
                ASSERT_GT(expectedCorners.size(), 10u);
                auto detector = mask.make(width, height, b);
                EXPECT_EQ(points(detector->detect(image.pixels.data())), expectedCorners);
                const std::vector<Point> kept = points(detector->nms(image.pixels.data()));
                // scores() is compared after nms, in the order of detect's list.
                EXPECT_EQ(detector->scores(), expectedScores);
                EXPECT_EQ(kept, test::referenceSuppression(expectedCorners, expectedScores));
                // Noise leaves some neighbouring corners, so suppression must drop at least one.
                EXPECT_LT(kept.size(), expectedCorners.size());
            }
        }
    }
}

// The largest threshold below which the 9_16 test passes at (x, y): the best, over runs of 9
// ring pixels and both directions, of the run's smallest difference from the centre.
int strengthByRuns(const GreyImage& image, int x, int y) {
    const std::vector<std::pair<int, int>>& ring = test::ring9_16();
    // -255 and 255 bound any difference of two bytes, so the first run always replaces them.
    int strongest = -255;
    for (int sign : {1, -1}) {
        for (int start = 0; start < 16; ++start) {
            int weakest = 255;
            // i % 16 lets runs starting late in the ring wrap through index 0.
            for (int i = start; i < start + 9; ++i) {
                const auto& at = ring[static_cast<std::size_t>(i % 16)];
                weakest = std::min(weakest, sign * (image.at(x + at.first, y + at.second) - image.at(x, y)));
            }
            strongest = std::max(strongest, weakest);
        }
    }
    return strongest;
}

// The 9_16 detector tests a vector of candidates at a time where the machine has vectors, in
// saturating byte arithmetic, and scores several corners at a time. Each instruction set, on
// rows narrower than a vector, exactly one and with a tail that overlaps the vector before it,
// on images with many black and white pixels (sums past 0 and 255) and at thresholds outside a
// byte, finds the corners the rules count out and scores them as their runs say.
TEST(AstDetector, EveryInstructionSetFindsAndScoresTheCornersCountedOut) {
    // The 9_16 entry of the table.
    const Mask& mask = masks()[1];
    struct Case {
        int width;
        int b;
        GreyImage image;
        std::vector<Point> corners;
        std::vector<int> scores;
    };
    std::vector<Case> cases;
    for (const int width : {7, 20, 37, 38, 39, 45, 70, 101}) {
        GreyImage image = test::noiseImage(width, 11, static_cast<std::uint32_t>(width));
        // Forces every third byte to black or white, keeping the side of 128 it was on.
        for (std::size_t i = 0; i < image.pixels.size(); i += 3) {
            image.pixels[i] = image.pixels[i] < 128 ? 0 : 255;
        }
        for (const int b : {-1, 0, 1, 40, 200, 254, 255, 256}) {
            Case c{width, b, image, {}, {}};
            for (int y = mask.border; y < image.height - mask.border; ++y) {
                for (int x = mask.border; x < width - mask.border; ++x) {
                    if (test::referencePasses(image, x, y, mask.ring, mask.run, b)) {
                        c.corners.push_back(Point{x, y});
                        // A corner passes at b, so its strength exceeds b; its score is the
                        // largest threshold still passing, strength - 1, and never below b.
                        c.scores.push_back(std::max(b, strengthByRuns(image, x, y) - 1));
                    }
                }
            }
            cases.push_back(std::move(c));
        }
    }
    std::size_t found = 0;
    for (const Case& c : cases) {
        found += c.corners.size();
    }
    // Makes sure the cases together hold enough corners to exercise every path.
    EXPECT_GT(found, 1000u);
    for (const std::int64_t target : cmp::VectorTargets::available()) {
        SCOPED_TRACE(cmp::VectorTargets::name(target));
        // Stays alive through the inner loop, so all the cases run under this one target.
        const cmp::VectorTargets::Only only(target);
        for (const Case& c : cases) {
            SCOPED_TRACE("width " + std::to_string(c.width) + " b " + std::to_string(c.b));
            OastDetector9_16 detector(c.width, c.image.height, c.b);
            EXPECT_EQ(points(detector.detect(c.image.pixels.data())), c.corners);
            // score is called here without nms and must fill scores() for every detected corner,
            // in detect's order.
            detector.score(c.image.pixels.data());
            EXPECT_EQ(detector.scores(), c.scores);
        }
    }
}

TEST(AstDetector, ReusedForAnotherSizeAsIfNew) {
    const GreyImage wide = test::noiseImage(50, 20, 8);
    const GreyImage tall = test::noiseImage(20, 50, 9);
    // The first detect on the 50 x 20 image leaves state behind; after set_imageSize to 20 x 50,
    // detect, nms and scores must all match a detector built for that size.
    OastDetector9_16 reused(50, 20, 30);
    reused.detect(wide.pixels.data());
    reused.set_imageSize(20, 50);
    OastDetector9_16 fresh(20, 50, 30);
    EXPECT_EQ(points(reused.detect(tall.pixels.data())), points(fresh.detect(tall.pixels.data())));
    EXPECT_EQ(points(reused.nms(tall.pixels.data())), points(fresh.nms(tall.pixels.data())));
    EXPECT_EQ(reused.scores(), fresh.scores());
}

}  // namespace
}  // namespace rororiRodorazi
