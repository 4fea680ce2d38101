/*
 * Tests a detector that finds corner keypoints in an 8-bit grey image across an optional pyramid
 * of octaves, with an optional byte mask. The `detect` helper builds a fresh detector for each
 * call and collects its keypoints, and `same`/`expectSame` compare the results field by field and
 * in order. `singleLayerReference` redoes the zero-octave search independently: it scores each
 * pixel, fills a score cache, applies the plateau rule and calls `BriskScaleSpace::subpixel2D`,
 * and the detector must match it exactly. The other tests check sizes per level, eight-bit
 * truncation of threshold and octaves, mask rules, padded views, allocation counts on warm calls,
 * and repeatable results across calls and threads.
 */
#include "engine/foundation/Image.h"
#include "engine/foundation/InterestPoint.h"
#include "engine/foundation/SubImage.h"
#include "engine/foundation/WrappedLayer.h"
#include "engine/recognition/BriskFeatureDetector.h"
#include "engine/recognition/BriskScaleSpace.h"
#include "tests/engine/recognition/CornerTestSupport.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

namespace rororiRodorazi {
namespace {

using keldra::FrameColorSpace;
using keldra::Image;
using keldra::InterestPoint;
using test::GreyImage;
using test::viewOf;

// One default-constructed SubImage, built once and shared, passed wherever a test wants detection
// without a mask.
const keldra::SubImage<unsigned char>& noMask() {
    static const keldra::SubImage<unsigned char> empty;
    return empty;
}

// A new detector is built on every call, so the helper carries no detector state between calls;
// the third constructor argument is 1.0f throughout this file.
std::vector<InterestPoint> detect(const keldra::BaseLayer<unsigned char>& image, int threshold, int octaves,
                                  const keldra::BaseLayer<unsigned char>& mask = noMask()) {
    std::vector<InterestPoint> keypoints;
    BriskFeatureDetector(threshold, octaves, 1.0f).detect(image, keypoints, mask);
    return keypoints;
}

// Field by field, exactly: the detector is deterministic.
bool same(const InterestPoint& a, const InterestPoint& b) {
    return a.coordsPixel[0] == b.coordsPixel[0] && a.coordsPixel[1] == b.coordsPixel[1] && a.level == b.level &&
           a.size == b.size && a.angle == b.angle && a.response == b.response && a.classId == b.classId;
}

void expectSame(const std::vector<InterestPoint>& actual, const std::vector<InterestPoint>& expected) {
    // ASSERT rather than EXPECT, so the loop never indexes past the shorter list.
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i) {
        EXPECT_TRUE(same(actual[i], expected[i])) << "keypoint " << i;
    }
}

const GreyImage& vgaFrame() {
    // Static, so the 640 x 480 textured frame (seed 21) is generated once and then only read by
    // the tests that share it.
    static const GreyImage image = test::texturedImage(640, 480, 21);
    return image;
}

TEST(BriskFeatureDetector, UniformImageHasNoKeypoints) {
    // Every ring difference on a flat image is 0, so no arc can clear threshold 40 on any layer,
    // whatever the octave count.
    const GreyImage uniform(200, 150, 90);
    for (int octaves : {0, 1, 3}) {
        EXPECT_TRUE(detect(viewOf(uniform), 40, octaves).empty()) << octaves;
    }
}

// The single-layer search worked out independently: OAST scores from the strongest run of ring
// differences, the score cache as the search fills it (the plateau rule reads it), and the
// quadratic fit.
struct Expected {
    float x, y, response;
};

// Returns keypoints in raster order of their candidate pixel, the order the test compares against
// index by index.
std::vector<Expected> singleLayerReference(const GreyImage& image, int threshold) {
    const int w = image.width;
    const int h = image.height;
    const auto& ring = test::ring9_16();
    // Score at threshold 0: one below the best run's smallest difference, at least 0.
    std::vector<int> score(static_cast<std::size_t>(w) * h, 0);
    // The 3-pixel border is skipped because the ring offsets reach 3 pixels from the centre.
    for (int y = 3; y < h - 3; ++y) {
        for (int x = 3; x < w - 3; ++x) {
            const int c = image.at(x, y);
            int best = 0;
            // Sign 1 looks for a brighter arc and -1 for a darker one. For each of the 16 starts,
            // the 9 consecutive ring pixels give their smallest signed difference, and the best
            // such minimum wins. For example, a dark arc 50 to 80 below the centre gives best 50
            // and score 49.
            for (int sign : {1, -1}) {
                for (int start = 0; start < 16; ++start) {
                    int smallest = 255;
                    for (int k = 0; k < 9; ++k) {
                        const auto& [dx, dy] = ring[(start + k) % 16];
                        smallest = std::min(smallest, sign * (image.at(x + dx, y + dy) - c));
                    }
                    best = std::max(best, smallest);
                }
            }
            score[static_cast<std::size_t>(y) * w + x] = std::max(best - 1, 0);
        }
    }
    const auto at = [w](int x, int y) { return static_cast<std::size_t>(y) * w + x; };
    // The cache starts at zero, and only candidates at or above the threshold are entered, as the
    // search leaves it before the maximum test.
    std::vector<int> cache(score.size(), 0);
    std::vector<std::pair<int, int>> corners;
    for (int y = 3; y < h - 3; ++y) {
        for (int x = 3; x < w - 3; ++x) {
            if (score[at(x, y)] >= threshold) {
                corners.emplace_back(x, y);
                cache[at(x, y)] = score[at(x, y)];
            }
        }
    }
    // A 4-2-1 weighted sum over cached values, not true scores, so it depends on which scores the
    // earlier candidates have cached.
    const auto smoothed = [&](int x, int y) {
        return 4 * cache[at(x, y)] +
               2 * (cache[at(x - 1, y)] + cache[at(x + 1, y)] + cache[at(x, y - 1)] + cache[at(x, y + 1)]) +
               cache[at(x - 1, y - 1)] + cache[at(x + 1, y - 1)] + cache[at(x - 1, y + 1)] + cache[at(x + 1, y + 1)];
    };
    std::vector<Expected> expected;
    // The order matters: each candidate's 4 x 4 read below adds scores to the cache that later
    // candidates' maximum tests then see.
    for (const auto& [x, y] : corners) {
        const int c = cache[at(x, y)];
        bool isMax = true;
        bool plateau = false;
        for (int dy = -1; dy <= 1; ++dy) {
            for (int dx = -1; dx <= 1; ++dx) {
                const int v = cache[at(x + dx, y + dy)];
                // A strictly greater neighbour disqualifies the candidate; an equal one only marks
                // a plateau.
                if ((dx != 0 || dy != 0) && v > c) {
                    isMax = false;
                }
                plateau = plateau || ((dx != 0 || dy != 0) && v == c);
            }
        }
        // On a plateau, the candidate loses if any equal neighbour has a larger smoothed sum.
        if (isMax && plateau) {
            for (int dy = -1; dy <= 1; ++dy) {
                for (int dx = -1; dx <= 1; ++dx) {
                    if ((dx != 0 || dy != 0) && cache[at(x + dx, y + dy)] == c &&
                        smoothed(x + dx, y + dy) > smoothed(x, y)) {
                        isMax = false;
                    }
                }
            }
        }
        if (!isMax) {
            continue;
        }
        // Same bounds as the scoring loop; patch pixels outside them count as 0.
        const auto inside = [w, h](int px, int py) { return px >= 3 && py >= 3 && px < w - 3 && py < h - 3; };
        int s[3][3];
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
                // The fit reads true scores, not the cache. s[i][j] is the pixel at x offset i - 1
                // and y offset j - 1, the order subpixel2D takes.
                s[i][j] = inside(x + i - 1, y + j - 1) ? score[at(x + i - 1, y + j - 1)] : 0;
            }
        }
        // The patch is read through the interpolating read, which learns the scores of a 4 x 4
        // block: the patch and one more column and row.
        for (int py = y - 1; py <= y + 2; ++py) {
            for (int px = x - 1; px <= x + 2; ++px) {
                if (inside(px, py)) {
                    cache[at(px, py)] = score[at(px, py)];
                }
            }
        }
        // Outputs of subpixel2D: the refined offsets, added to the integer position.
        float dx = 0.0f;
        float dy = 0.0f;
        const float v =
            BriskScaleSpace::subpixel2D(s[0][0], s[0][1], s[0][2], s[1][0], s[1][1], s[1][2], s[2][0], s[2][1], s[2][2], dx, dy);
        expected.push_back(Expected{static_cast<float>(x) + dx, static_cast<float>(y) + dy, v});
    }
    return expected;
}

// With 0 octaves only the image itself is searched, so positions and responses must equal the
// reference exactly, floats included.
TEST(BriskFeatureDetector, NoOctavesSearchesTheImageAlone) {
    const GreyImage image = test::texturedImage(160, 120, 4);
    const std::vector<Expected> expected = singleLayerReference(image, 40);
    const std::vector<InterestPoint> keypoints = detect(viewOf(image), 40, 0);
    // More than 20 reference keypoints, so the comparison cannot pass on an empty result.
    ASSERT_GT(expected.size(), 20u);
    ASSERT_EQ(keypoints.size(), expected.size());
    for (std::size_t i = 0; i < keypoints.size(); ++i) {
        SCOPED_TRACE(i);
        const InterestPoint& p = keypoints[i];
        EXPECT_EQ(p.coordsPixel[0], expected[i].x);
        EXPECT_EQ(p.coordsPixel[1], expected[i].y);
        EXPECT_EQ(p.response, expected[i].response);
        EXPECT_EQ(p.level, 0);
        // Level-0 keypoints get size 10, and angle and classId stay at -1.
        EXPECT_EQ(p.size, 10.0);
        EXPECT_EQ(p.angle, -1.0);
        EXPECT_EQ(p.classId, -1);
        EXPECT_EQ(p.coordsNormed[0], 0.0f);
        EXPECT_EQ(p.coordsNormed[1], 0.0f);
        EXPECT_EQ(p.responses, (std::array<float, 5>{}));
    }
}

TEST(BriskFeatureDetector, SizesStayWithinTheirLayersScaleRange) {
    struct Range {
        double low, high;
    };
    struct Case {
        int octaves;
        std::vector<Range> sizes;  // by level
    };
    // Layer 0 refines between 0.7 and 1.5, intra-octaves between 2/3 and 4/3, octaves above 0
    // between 0.75 and 1.5 of their scale; the last layer keeps its own scale.
    const Case cases[] = {
        {1, {{7.0, 15.0}, {15.0, 15.0}}},
        {2, {{7.0, 15.0}, {10.0, 20.0}, {15.0, 30.0}, {30.0, 30.0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.octaves);
        const std::vector<InterestPoint> keypoints = detect(viewOf(vgaFrame()), 40, c.octaves);
        std::vector<int> perLevel(c.sizes.size(), 0);
        for (const InterestPoint& p : keypoints) {
            ASSERT_GE(p.level, 0);
            ASSERT_LT(p.level, static_cast<int>(c.sizes.size()));
            const Range& range = c.sizes[static_cast<std::size_t>(p.level)];
            EXPECT_GE(p.size, range.low - 1e-4) << "level " << p.level;
            EXPECT_LE(p.size, range.high + 1e-4) << "level " << p.level;
            // Responses must exceed 40, except on the last layer, where above 0 is enough. For
            // example, with 2 octaves there are 4 levels, and level 3 only needs a response above
            // 0.
            EXPECT_GT(p.response, 40.0 - (p.level + 1 == static_cast<int>(c.sizes.size()) ? 40.0 : 0.0));
            ++perLevel[static_cast<std::size_t>(p.level)];
        }
        for (std::size_t level = 0; level < perLevel.size(); ++level) {
            // Every level must yield a keypoint, so each range is actually exercised.
            EXPECT_GT(perLevel[level], 0) << "level " << level;
        }
    }
}

// 296 is 40 + 256 and 259 is 3 + 256: only the low eight bits of each take effect.
TEST(BriskFeatureDetector, ThresholdAndOctavesAreEightBit) {
    const auto view = viewOf(vgaFrame());
    expectSame(detect(view, 296, 3), detect(view, 40, 3));
    expectSame(detect(view, 40, 259), detect(view, 40, 3));
}

TEST(BriskFeatureDetector, MaskBytes) {
    const auto view = viewOf(vgaFrame());
    const std::vector<InterestPoint> unmasked = detect(view, 40, 3);
    ASSERT_GT(unmasked.size(), 100u);
    Image<unsigned char> mask(640, 480, nullptr, FrameColorSpace::Grey);
    // 31/32 and 223/224 bracket the two boundaries: bytes up to 31 or from 224 keep keypoints, and
    // bytes between reject them.
    for (const auto& [value, keeps] : {std::pair{31, true}, std::pair{224, true}, std::pair{0, true},
                                       std::pair{255, true}, std::pair{32, false}, std::pair{223, false},
                                       std::pair{128, false}}) {
        SCOPED_TRACE(value);
        // A uniform fill makes the mask keep all keypoints or none.
        std::fill(mask.data, mask.data + 640 * 480, static_cast<unsigned char>(value));
        const std::vector<InterestPoint> masked = detect(view, 40, 3, mask);
        if (keeps) {
            expectSame(masked, unmasked);
        } else {
            EXPECT_TRUE(masked.empty());
        }
    }
    // stride x height x channels = 0: no mask, whatever its pointer.
    keldra::SubImage<unsigned char> empty;
    empty.width = 640;
    empty.height = 480;
    empty.data = mask.data;
    // A non-null pointer alone does not make a mask.
    expectSame(detect(view, 40, 3, empty), unmasked);
}

// 100 lies in the rejecting band, so every keypoint in the left half must go.
TEST(BriskFeatureDetector, MaskSmallerThanTheImageKeepsWhatLiesBeyondIt) {
    const auto view = viewOf(vgaFrame());
    const std::vector<InterestPoint> unmasked = detect(view, 40, 3);
    // The left half is masked out; the right half lies outside the mask.
    Image<unsigned char> mask(320, 480, nullptr, FrameColorSpace::Grey);
    std::fill(mask.data, mask.data + 320 * 480, static_cast<unsigned char>(100));
    const std::vector<InterestPoint> masked = detect(view, 40, 3, mask);
    // Candidates map to the mask by layer position times scale, refined keypoints move by up to
    // a few pixels of their layer: compare away from the edge.
    const auto rightOf = [](const std::vector<InterestPoint>& list, float x) {
        std::vector<InterestPoint> out;
        std::copy_if(list.begin(), list.end(), std::back_inserter(out),
                     [x](const InterestPoint& p) { return p.coordsPixel[0] >= x; });
        return out;
    };
    for (const InterestPoint& p : masked) {
        // The check uses 300 rather than 320 because refinement can move a keypoint a few pixels
        // of its layer to the left.
        EXPECT_GE(p.coordsPixel[0], 300.0f);
    }
    // At least 50 keypoints on the right, so the comparison is not vacuous.
    ASSERT_GT(rightOf(unmasked, 340.0f).size(), 50u);
    expectSame(rightOf(masked, 340.0f), rightOf(unmasked, 340.0f));
}

TEST(BriskFeatureDetector, PaddedRowsAndChannels) {
    const GreyImage& packed = vgaFrame();
    // The frame inside a wider, taller image of other pixels.
    const int stride = 640 + 13;
    // 653 x 489 of noise, with the frame copied in at (5, 7). The detector must follow the view's
    // stride, and the noise around the frame must change no keypoint.
    GreyImage padded = test::noiseImage(stride, 480 + 9, 77);
    for (int y = 0; y < 480; ++y) {
        std::copy_n(packed.ptr(0, y), 640, &padded.at(5, y + 7));
    }
    keldra::WrappedLayer<unsigned char> whole = viewOf(padded);
    const keldra::SubImage<unsigned char> view(whole, 5, 7, 640, 480);
    expectSame(detect(view, 40, 3), detect(viewOf(packed), 40, 3));

    Image<unsigned char> rgb(640, 480, nullptr, FrameColorSpace::RGB);
    // Three stale entries: an RGB image yields an empty list, so detect clears the list rather
    // than appending to it.
    std::vector<InterestPoint> keypoints(3);
    BriskFeatureDetector(40, 3, 1.0f).detect(rgb, keypoints, noMask());
    EXPECT_TRUE(keypoints.empty());
}

TEST(BriskFeatureDetector, WarmFramesAllocateNothing) {
    const auto view = viewOf(vgaFrame());
    Image<unsigned char> mask(640, 480, nullptr, FrameColorSpace::Grey);
    for (int octaves : {0, 3}) {
        SCOPED_TRACE(octaves);
        const BriskFeatureDetector detector(40, octaves, 1.0f);
        std::vector<InterestPoint> keypoints;
        // Two calls to warm up first; only the third is counted.
        detector.detect(view, keypoints, mask);
        detector.detect(view, keypoints, mask);
        long warm = 0;
        {
            ovrix::test::AllocationCounter counter;
            detector.detect(view, keypoints, mask);
            warm = counter.count();
        }
        EXPECT_EQ(warm, 0);
        ASSERT_FALSE(keypoints.empty());

        // A new list costs its own room for 2000 keypoints and its doublings beyond, nothing else.
        std::vector<InterestPoint> fresh;
        long growing = 0;
        {
            ovrix::test::AllocationCounter counter;
            detector.detect(view, fresh, mask);
            growing = counter.count();
        }
        // One allocation for the first 2000 slots, plus one per doubling until the room covers the
        // list. For example, 4500 keypoints take rooms 2000, 4000 and 8000, so 3 allocations.
        long listGrowth = 1;
        for (std::size_t room = 2000; room < fresh.size(); room *= 2) {
            ++listGrowth;
        }
        EXPECT_EQ(growing, listGrowth) << fresh.size() << " keypoints";
    }
}

TEST(BriskFeatureDetector, EachCallStartsAsNew) {
    const auto view = viewOf(vgaFrame());
    const GreyImage other = test::texturedImage(300, 200, 5);
    std::vector<InterestPoint> first;
    // The reference comes from a thread with no earlier detection, so any per-thread state starts
    // empty there.
    std::thread([&] { first = detect(view, 40, 3); }).join();  // a thread that never detected before
    const std::vector<InterestPoint> otherAlone = detect(viewOf(other), 30, 1);

    // Same thread, after other sizes, octaves and masks.
    Image<unsigned char> mask(300, 200, nullptr, FrameColorSpace::Grey);
    // These results are discarded; the calls only leave behind whatever state other sizes, octave
    // counts and masks create.
    detect(view, 40, 4);
    detect(viewOf(other), 40, 0, mask);
    expectSame(detect(viewOf(other), 30, 1), otherAlone);
    expectSame(detect(view, 40, 3), first);
}

TEST(BriskFeatureDetector, OneDetectorOnSeveralThreads) {
    std::vector<GreyImage> images;
    for (std::uint32_t seed = 30; seed < 34; ++seed) {
        // Seeds 30 to 33 give widths 320, 336, 352 and 320, so the shared detector sees changing
        // sizes.
        images.push_back(test::texturedImage(320 + 16 * static_cast<int>(seed % 3), 240, seed));
    }
    const BriskFeatureDetector detector(40, 3, 1.0f);
    std::vector<std::vector<InterestPoint>> expected(images.size());
    for (std::size_t i = 0; i < images.size(); ++i) {
        // Serial reference results from the same const detector the threads will share.
        detector.detect(viewOf(images[i]), expected[i], noMask());
    }
    std::vector<std::vector<std::vector<InterestPoint>>> results(images.size());
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < images.size(); ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 3; ++round) {
                // Each thread walks the images in its own order.
                const std::size_t i = (t + static_cast<std::size_t>(round)) % images.size();
                std::vector<InterestPoint> keypoints;
                detector.detect(viewOf(images[i]), keypoints, noMask());
                // Each thread pushes only into its own results[t], and the outer vector is sized
                // before the threads start.
                results[t].push_back(std::move(keypoints));
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (std::size_t t = 0; t < images.size(); ++t) {
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE("thread " + std::to_string(t) + " round " + std::to_string(round));
            expectSame(results[t][static_cast<std::size_t>(round)],
                       expected[(t + static_cast<std::size_t>(round)) % images.size()]);
        }
    }
}

}  // namespace
}  // namespace rororiRodorazi
