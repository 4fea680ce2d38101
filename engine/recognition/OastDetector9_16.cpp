#include "engine/recognition/OastDetector9_16.h"

#include "engine/recognition/SegmentTest.h"

#include <cstdint>

namespace rororiRodorazi {

namespace {

constexpr int kRing[16][2] = {{-3, 0}, {-3, -1}, {-2, -2}, {-1, -3}, {0, -3}, {1, -3}, {2, -2}, {3, -1},
                              {3, 0},  {3, 1},   {2, 2},   {1, 3},   {0, 3},  {-1, 3}, {-2, 2}, {-3, 1}};

// The segment test of the pixel at p at threshold t.
inline bool passes(const unsigned char* p, const int* offsets, int t) {
    const int c = *p;
    const int brighter = c + t;
    const int darker = c - t;
    const int n0 = p[offsets[0]];
    const int n4 = p[offsets[4]];
    const int n8 = p[offsets[8]];
    const int n12 = p[offsets[12]];
    const unsigned compassBright = static_cast<unsigned>(n0 > brighter) | static_cast<unsigned>(n4 > brighter) << 1 |
                                   static_cast<unsigned>(n8 > brighter) << 2 |
                                   static_cast<unsigned>(n12 > brighter) << 3;
    const unsigned compassDark = static_cast<unsigned>(n0 < darker) | static_cast<unsigned>(n4 < darker) << 1 |
                                 static_cast<unsigned>(n8 < darker) << 2 | static_cast<unsigned>(n12 < darker) << 3;
    if (!segment_test::hasNeighbouringPair(compassBright) && !segment_test::hasNeighbouringPair(compassDark)) {
        return false;
    }
    std::uint32_t bright = 0;
    std::uint32_t dark = 0;
    for (int i = 0; i < 16; ++i) {
        const int v = p[offsets[i]];
        bright |= static_cast<std::uint32_t>(v > brighter) << i;
        dark |= static_cast<std::uint32_t>(v < darker) << i;
    }
    return segment_test::hasRun9Of16(bright) || segment_test::hasRun9Of16(dark);
}

}  // namespace

OastDetector9_16::OastDetector9_16(int width, int height, int threshold) : AstDetector(width, height, threshold) {
    init_pattern();
}

void OastDetector9_16::init_pattern() {
    for (int i = 0; i < 16; ++i) {
        offsets[i] = kRing[i][0] + kRing[i][1] * width;
    }
}

const std::vector<CvPoint>& OastDetector9_16::detect(const unsigned char* image) {
    cornerList.clear();
    if (height < 7) {
        return cornerList;
    }
    const int* ring = offsets.data();
    for (int y = 3; y < height - 3; ++y) {
        const unsigned char* row = image + static_cast<std::ptrdiff_t>(y) * width;
        for (int x = 3; x < width - 3; ++x) {
            if (passes(row + x, ring, b)) {
                addCorner(x, y);
            }
        }
    }
    return cornerList;
}

int OastDetector9_16::cornerScore(const unsigned char* pixel) const {
    return segment_test::searchScore<16, 9>(b, pixel, offsets.data());
}

}  // namespace rororiRodorazi
