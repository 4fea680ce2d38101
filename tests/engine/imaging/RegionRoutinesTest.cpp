/*
 * Exercises three region routines on small hand-built layers. ir_floodFill clears in a mask the
 * 4-connected region of 255 source pixels around a seed. The plain and blocked Scharr routines are
 * checked pixel by pixel against the kernel written out. ir_warpPatch3D samples a patch through a
 * homography and reports per-sample validity, an incomplete flag and a result. Outputs are
 * pre-filled with markers so that untouched elements can be told apart.
 */
#include "engine/imaging/FloodFill.h"
#include "engine/imaging/PatchWarp.h"
#include "engine/imaging/ScharrGradient.h"
#include "tests/engine/support/ImageTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace keldra::test {
namespace {

// A layer from rows of '#' (255) and '.' (0), or digits for other values.
Layer<unsigned char> layerOf(const std::vector<std::string>& rows, unsigned char hash = 255) {
    // Width comes from the first row and height from the row count; every row must be as long as
    // the first. A digit d stores d, so '7' gives 7.
    Layer<unsigned char> layer(static_cast<int>(rows[0].size()), static_cast<int>(rows.size()), nullptr,
                               FrameColorSpace::Grey);
    for (int y = 0; y < layer.height; ++y) {
        for (int x = 0; x < layer.width; ++x) {
            const char c = rows[y][x];
            *layer.ptr(x, y) = c == '#' ? hash : (c == '.' ? 0 : static_cast<unsigned char>(c - '0'));
        }
    }
    return layer;
}

// Renders a mask in the form the cases expect: '0' where the value is 0, 'X' anywhere else.
std::vector<std::string> cleared(const Layer<unsigned char>& mask) {
    std::vector<std::string> rows;
    for (int y = 0; y < mask.height; ++y) {
        std::string row;
        for (int x = 0; x < mask.width; ++x) {
            row += *mask.ptr(x, y) == 0 ? '0' : 'X';
        }
        rows.push_back(row);
    }
    return rows;
}

struct FillCase {
    const char* name;
    int x;
    int y;
    std::vector<std::string> source;
    std::vector<std::string> mask;  // before: '#' set, '.' already 0
    // The mask after the fill, in the form cleared() gives.
    std::vector<std::string> expected;
};

TEST(FloodFill, ClearsTheFourConnectedWhiteRegionOfTheSeed) {
    const std::vector<std::string> ring = {".....", ".###.", ".#.#.", ".###.", "....."};
    const std::vector<std::string> full(5, "#####");
    // On the ring only the eight '#' pixels clear, while the enclosed 0 and the border stay.
    // Diagonals do not join. A seed of 254 fills nothing, nor does a seed whose mask is already 0.
    // A 0 in the mask stops the fill, so only columns 0 and 1 clear. Seeds outside the source do
    // nothing.
    const FillCase cases[] = {
        {"ring", 1, 1, ring, full, {"XXXXX", "X000X", "X0X0X", "X000X", "XXXXX"}},
        {"diagonal neighbours are apart", 0, 0, {"#.#", ".#.", "#.#"}, {"###", "###", "###"},
         {"0XX", "XXX", "XXX"}},
        {"seed of 254", 1, 1, {"...", ".\xFE.", "..."}, {"###", "###", "###"}, {"XXX", "XXX", "XXX"}},
        {"mask already 0 at the seed", 1, 1, ring, {"#####", "#.###", "#####", "#####", "#####"},
         {"XXXXX", "X0XXX", "XXXXX", "XXXXX", "XXXXX"}},
        {"cleared mask pixels stop the fill", 0, 0, {"#####"}, {"##.##"}, {"000XX"}},
        {"seed left of the image", -1, 0, {"###"}, {"###"}, {"XXX"}},
        {"seed below the image", 0, 1, {"###"}, {"###"}, {"XXX"}},
    };
    for (const FillCase& c : cases) {
        SCOPED_TRACE(c.name);
        Layer<unsigned char> source(static_cast<int>(c.source[0].size()), static_cast<int>(c.source.size()), nullptr,
                                    FrameColorSpace::Grey);
        for (int y = 0; y < source.height; ++y) {
            for (int x = 0; x < source.width; ++x) {
                // Unlike layerOf, other characters keep their own byte value, so '\xFE' becomes
                // 254.
                const char p = c.source[y][x];
                *source.ptr(x, y) = p == '#' ? 255 : (p == '.' ? 0 : static_cast<unsigned char>(p));
            }
        }
        // With hash 1, mask '#' becomes 1 and '.' becomes 0.
        Layer<unsigned char> mask = layerOf(c.mask, 1);
        ir_floodFill(c.x, c.y, source, mask);
        EXPECT_EQ(cleared(mask), c.expected);
    }
}

// The 2 x 2 mask does not match the 3 x 2 source and must come through unchanged.
TEST(FloodFill, LeavesAMaskSmallerThanTheSourceAlone) {
    const Layer<unsigned char> source = layerOf({"###", "###"});
    Layer<unsigned char> mask = layerOf({"##", "##"}, 1);
    ir_floodFill(0, 0, source, mask);
    EXPECT_EQ(cleared(mask), (std::vector<std::string>{"XX", "XX"}));
}

// All 1,000,000 white pixels are reachable from the seed, so every mask value, 7 at the start,
// must become 0.
TEST(FloodFill, FillsLargeRegionsWithoutRecursion) {
    Layer<unsigned char> source(1000, 1000, nullptr, FrameColorSpace::Grey);
    std::fill(source.data, source.data + 1000 * 1000, 255);
    Layer<unsigned char> mask(1000, 1000, nullptr, FrameColorSpace::Grey);
    std::fill(mask.data, mask.data + 1000 * 1000, 7);
    ir_floodFill(500, 500, source, mask);
    EXPECT_EQ(std::count(mask.data, mask.data + 1000 * 1000, 0), 1000 * 1000);
}

// The gradients at (c, r), written out.
std::pair<int, int> scharrAt(const std::vector<unsigned char>& s, int stride, int c, int r) {
    // Needs a one-pixel margin around (c, r). gx weights the right column 3, 10, 3 and subtracts
    // the left one the same way; gy does the same with the row below and the row above.
    const auto at = [&](int x, int y) { return static_cast<int>(s[y * stride + x]); };
    const int gx = 3 * at(c + 1, r - 1) + 10 * at(c + 1, r) + 3 * at(c + 1, r + 1) - 3 * at(c - 1, r - 1) -
                   10 * at(c - 1, r) - 3 * at(c - 1, r + 1);
    const int gy = 3 * at(c - 1, r + 1) + 10 * at(c, r + 1) + 3 * at(c + 1, r + 1) - 3 * at(c - 1, r - 1) -
                   10 * at(c, r - 1) - 3 * at(c + 1, r - 1);
    return {gx, gy};
}

TEST(ScharrGradient, FillsTheRegionAndOnlyTheRegion) {
    constexpr int w = 16;
    constexpr int h = 12;
    const std::vector<unsigned char> source = noise(w * h, 21);
    struct RegionCase {
        bool blocked;
        int x;
        int y;
        int size;
        int covered;  // side of the region actually written
    };
    // The plain routine writes its region exactly, while the blocked one wrote 8 x 8 for both size
    // 5 and size 8, as covered records. Each covered square keeps a one-pixel margin inside the 16
    // x 12 source, e.g. rows 3 to 10 for the blocked size 5.
    const RegionCase cases[] = {{false, 2, 3, 5, 5}, {true, 2, 3, 5, 8}, {true, 1, 1, 8, 8}, {false, 1, 1, 1, 1}};
    for (const RegionCase& c : cases) {
        SCOPED_TRACE(std::string(c.blocked ? "blocked " : "plain ") + std::to_string(c.size));
        Layer<short> gx(w, h, nullptr, FrameColorSpace::Grey);
        Layer<short> gy(w, h, nullptr, FrameColorSpace::Grey);
        std::fill(gx.data, gx.data + w * h, short{-1});
        std::fill(gy.data, gy.data + w * h, short{-1});
        (c.blocked ? ir_calculateSharrGradientForFrameOpt
                   : ir_calculateSharrGradientForFrame)(gx, gy, source.data(), c.x, c.y, c.size);
        for (int r = 0; r < h; ++r) {
            for (int col = 0; col < w; ++col) {
                // Everything outside the covered square must still hold the -1 filler.
                const bool inside = col >= c.x && col < c.x + c.covered && r >= c.y && r < c.y + c.covered;
                const auto expected = inside ? scharrAt(source, w, col, r) : std::pair{-1, -1};
                EXPECT_EQ(gx.data[r * w + col], expected.first) << col << "," << r;
                EXPECT_EQ(gy.data[r * w + col], expected.second) << col << "," << r;
            }
        }
    }
}

TEST(ScharrGradient, RegionsWithoutAMarginWriteNothing) {
    // A constant source has zero gradients, so any write would replace the 7 filler in gx.
    const std::vector<unsigned char> source(8 * 8, 50);
    struct Outside {
        bool blocked;
        int x;
        int y;
        int size;
    };
    // The plain regions touch row or column 0, have no positive size, or reach column 7, where the
    // margin is gone (5 + 3 = 8).
    const Outside cases[] = {{false, 0, 1, 3},  {false, 1, 0, 3}, {false, 5, 4, 3}, {false, 2, 2, 0},
                             {false, 2, 2, -4}, {true, 4, 1, 3},  {true, 1, 1, 7}};
    for (const Outside& c : cases) {
        Layer<short> gx(8, 8, nullptr, FrameColorSpace::Grey);
        Layer<short> gy(8, 8, nullptr, FrameColorSpace::Grey);
        std::fill(gx.data, gx.data + 64, short{7});
        (c.blocked ? ir_calculateSharrGradientForFrameOpt
                   : ir_calculateSharrGradientForFrame)(gx, gy, source.data(), c.x, c.y, c.size);
        EXPECT_EQ(std::count(gx.data, gx.data + 64, short{7}), 64) << c.x << "," << c.y << " size " << c.size;
    }
}

PlanarMatrix identity() {
    PlanarMatrix m = TooN::Zeros;
    m(0, 0) = m(1, 1) = m(2, 2) = 1.0f;
    return m;
}

// Identity plus a translation of (dx, dy) in the third column.
PlanarMatrix shiftedBy(float dx, float dy) {
    PlanarMatrix m = identity();
    m(0, 2) = dx;
    m(1, 2) = dy;
    return m;
}

// A 20 x 20 source whose pixel (x, y) is 10 y + x, so samples name their position.
std::vector<unsigned char> positionSource() {
    // Values run from 0 at (0, 0) to 209 at (19, 19), within a byte.
    std::vector<unsigned char> s(400);
    for (int i = 0; i < 400; ++i) {
        s[i] = static_cast<unsigned char>(10 * (i / 20) + i % 20);
    }
    return s;
}

// Runs ir_warpPatch3D once on the 20 x 20 source with a square plane of side planeSize and keeps
// the outputs. patch and valid start at 0xAB so skipped elements show. incomplete is passed in as
// incompleteBefore to see whether the call changes it.
struct Warp {
    std::vector<unsigned char> patch;
    std::vector<unsigned char> valid;
    bool incomplete = false;
    bool result = false;

    Warp(int size, const std::vector<unsigned char>& source, int planeSize, const PlanarMatrix& h, bool bilinear,
         float cx, float cy, const unsigned char* mask = nullptr, bool incompleteBefore = false)
        : patch(static_cast<std::size_t>(size) * size, 0xAB), valid(patch.size(), 0xAB), incomplete(incompleteBefore) {
        result = ir_warpPatch3D(patch.data(), size, source.data(), 20, 20, planeSize, planeSize, h, bilinear, cx, cy,
                                valid.data(), incomplete, mask);
    }
};

TEST(PatchWarp, IdentityCopiesTheWindowAroundTheCentre) {
    const std::vector<unsigned char> source = positionSource();
    // Nearest sampling at (10, 10): element (c, r) takes source (8 + c, 8 + r), so the 4 x 4
    // window starts half the size above and left of the centre.
    const Warp nearest(4, source, 100, identity(), false, 10.0f, 10.0f);
    EXPECT_TRUE(nearest.result);
    EXPECT_FALSE(nearest.incomplete);
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            EXPECT_EQ(nearest.patch[r * 4 + c], source[(8 + r) * 20 + 8 + c]);
            EXPECT_EQ(nearest.valid[r * 4 + c], 1);
        }
    }

    // At (10.5, 10.5) each sample falls between four pixels and gets their truncated mean: element
    // (0, 0) averages 88, 89, 98 and 99, and 374 / 4 = 93.
    const Warp bilinear(4, source, 100, identity(), true, 10.5f, 10.5f);
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            const int tl = (8 + r) * 20 + 8 + c;
            const int mean = (source[tl] + source[tl + 1] + source[tl + 20] + source[tl + 21]) / 4;
            EXPECT_EQ(bilinear.patch[r * 4 + c], mean) << c << "," << r;
        }
    }
}

TEST(PatchWarp, APatchAtThePlanesCornerIsVisitedOnlyInside) {
    const std::vector<unsigned char> source = positionSource();
    // Centred at plane (0, 0), the elements cover plane positions -2 to 1. Only the 2 x 2 at
    // non-negative positions is sampled; the rest get 0 in both patch and valid.
    const Warp corner(4, source, 100, identity(), false, 0.0f, 0.0f);
    EXPECT_TRUE(corner.incomplete);
    EXPECT_FALSE(corner.result);  // 4 samples
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            const bool visited = r >= 2 && c >= 2;
            EXPECT_EQ(corner.valid[r * 4 + c], visited ? 1 : 0);
            // Samples start at plane position (0, 0).
            EXPECT_EQ(corner.patch[r * 4 + c], visited ? source[(r - 2) * 20 + (c - 2)] : 0);
        }
    }
}

TEST(PatchWarp, SourcePositionsDownToMinusAHalfExclusiveAreUsable) {
    const std::vector<unsigned char> source = positionSource();
    // The homography maps the source to the plane shifted right, so plane column 0 reads source
    // column -shift.
    const Warp usable(3, source, 100, shiftedBy(0.4f, 0.0f), false, 1.0f, 5.0f);
    // Element 0 is plane (0, 4), which reads source x -0.4; it still counts and lands on column 0.
    EXPECT_EQ(usable.valid[0], 1);
    EXPECT_EQ(usable.patch[0], source[4 * 20 + 0]);  // clamped to column 0
    EXPECT_FALSE(usable.incomplete);

    // At -0.5 the sample is rejected, its patch value set to 0 and incomplete set. Element 1, at
    // source x 0.5, stays valid.
    const Warp unusable(3, source, 100, shiftedBy(0.5f, 0.0f), false, 1.0f, 5.0f);
    EXPECT_EQ(unusable.valid[0], 0);
    EXPECT_EQ(unusable.patch[0], 0);
    EXPECT_EQ(unusable.valid[1], 1);
    EXPECT_TRUE(unusable.incomplete);

    // The right and bottom edges: sourceWidth - 0.5 is out.
    const Warp right(3, source, 100, shiftedBy(-19.5f, 0.0f), false, 1.0f, 5.0f);
    EXPECT_EQ(right.valid[0], 0);
    // Centred at (1, 1), element 0 is plane (0, 0), read at source (19.4, 19.4), which gives pixel
    // (19, 19).
    const Warp inside(3, source, 100, shiftedBy(-19.4f, -19.4f), false, 1.0f, 1.0f);
    EXPECT_EQ(inside.valid[0], 1);
    EXPECT_EQ(inside.patch[0], source[19 * 20 + 19]);
}

TEST(PatchWarp, FewSamplesOrAMissedPlaneGiveFalse) {
    const std::vector<unsigned char> source = positionSource();
    // A 2 x 2 patch with all four samples valid still gives false, like the corner patch with four
    // samples; incomplete stays false.
    const Warp tiny(2, source, 100, identity(), false, 10.0f, 10.0f);
    EXPECT_FALSE(tiny.result);
    EXPECT_FALSE(tiny.incomplete);

    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct MissCase {
        float cx;
        float cy;
    };
    // Centres far off, NaN, infinite or at 3e9 all miss: valid is all 0, and the incomplete flag
    // passed in as true remains true.
    for (const MissCase& c : {MissCase{200.0f, 10.0f}, MissCase{10.0f, -50.0f}, MissCase{nan, 10.0f},
                              MissCase{10.0f, inf}, MissCase{3e9f, 3e9f}}) {
        SCOPED_TRACE(std::to_string(c.cx) + "," + std::to_string(c.cy));
        const Warp missed(4, source, 100, identity(), true, c.cx, c.cy, nullptr, true);
        EXPECT_FALSE(missed.result);
        EXPECT_TRUE(missed.incomplete);  // left as it was
        EXPECT_EQ(missed.valid, std::vector<unsigned char>(16, 0));
    }

    // A singular homography maps nowhere: no samples at all.
    const Warp singular(4, source, 100, PlanarMatrix(TooN::Zeros), false, 10.0f, 10.0f);
    EXPECT_FALSE(singular.result);
    EXPECT_TRUE(singular.incomplete);
}

TEST(PatchWarp, TheSourceMaskInvalidatesAndDarkensSamples) {
    const std::vector<unsigned char> source(400, 100);
    std::vector<unsigned char> mask(400, 1);
    mask[10 * 20 + 11] = 0;
    const Warp nearest(4, source, 100, identity(), false, 10.0f, 10.0f, mask.data());
    // Element (3, 2) samples source (11, 10): invalid, though its value is read.
    EXPECT_EQ(nearest.valid[2 * 4 + 3], 0);
    EXPECT_EQ(nearest.patch[2 * 4 + 3], 100);
    EXPECT_TRUE(nearest.incomplete);
    // The other fifteen valid samples are enough for true.
    EXPECT_TRUE(nearest.result);

    // Bilinear at (10.5, 9.5): the masked pixel is one of the four and counts as 0.
    const Warp bilinear(4, source, 100, identity(), true, 10.5f, 9.5f, mask.data());
    // Element (2, 2) samples (10.5, 9.5): TL (10, 9), TR (11, 9), BL (10, 10), BR (11, 10) = 0.
    EXPECT_EQ(bilinear.patch[2 * 4 + 2], 75);
    // The sample is valid even though a masked pixel contributes: three 100s and a 0 give 300 / 4
    // = 75.
    EXPECT_EQ(bilinear.valid[2 * 4 + 2], 1);
}

}  // namespace
}  // namespace keldra::test
