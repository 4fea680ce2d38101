/*
 * Finds corners on the 8-neighbour ring: the constructor turns the ring into pointer offsets,
 * detect runs the segment test on every interior pixel and appends passing pixels in raster order,
 * and cornerScore hands the same offsets to the shared score search. Offsets depend on width, so
 * init_pattern must run again after any width change.
 */
#include "engine/recognition/AgastDetector5_8.h"

#include "engine/recognition/SegmentTest.h"

#include <cstdint>

namespace rororiRodorazi {

namespace {

constexpr int kRing[8][2] = {{-1, 0}, {-1, -1}, {0, -1}, {1, -1}, {1, 0}, {1, 1}, {0, 1}, {-1, 1}};

// The segment test of the pixel at p at threshold t.
inline bool passes(const unsigned char* p, const int* offsets, int t) {
    const int c = *p;
    const int brighter = c + t;
    const int darker = c - t;
    const int n0 = p[offsets[0]];
    const int n2 = p[offsets[2]];
    const int n4 = p[offsets[4]];
    const int n6 = p[offsets[6]];
    // Any run of 5 of the 8 ring pixels contains two cyclically adjacent even positions (run 1..5
    // holds 2 and 4), so the four compass pixels are checked first to reject most pixels cheaply.
    const unsigned compassBright = static_cast<unsigned>(n0 > brighter) | static_cast<unsigned>(n2 > brighter) << 1 |
                                   static_cast<unsigned>(n4 > brighter) << 2 |
                                   static_cast<unsigned>(n6 > brighter) << 3;
    const unsigned compassDark = static_cast<unsigned>(n0 < darker) | static_cast<unsigned>(n2 < darker) << 1 |
                                 static_cast<unsigned>(n4 < darker) << 2 | static_cast<unsigned>(n6 < darker) << 3;
    if (!segment_test::hasNeighbouringPair(compassBright) && !segment_test::hasNeighbouringPair(compassDark)) {
        return false;
    }
    std::uint32_t bright = 0;
    std::uint32_t dark = 0;
    // Bit i holds ring position i, so a run of set bits is a run of consecutive ring pixels.
    for (int i = 0; i < 8; ++i) {
        const int v = p[offsets[i]];
        bright |= static_cast<std::uint32_t>(v > brighter) << i;
        dark |= static_cast<std::uint32_t>(v < darker) << i;
    }
    return segment_test::hasRun5Of8(bright) || segment_test::hasRun5Of8(dark);
}

}  // namespace

AgastDetector5_8::AgastDetector5_8(int width, int height, int threshold) : AstDetector(width, height, threshold) {
    init_pattern();
}

void AgastDetector5_8::init_pattern() {
    for (int i = 0; i < 8; ++i) {
        // For example, width 640 gives (1, -1) the offset 1 - 640 = -639.
        offsets[i] = kRing[i][0] + kRing[i][1] * width;
    }
}

const std::vector<CvPoint>& AgastDetector5_8::detect(const unsigned char* image) {
    cornerList.clear();
    if (height < 3) {
        return cornerList;
    }
    const int* ring = offsets.data();
    for (int y = 1; y < height - 1; ++y) {
        // Widened before multiplying, so y * width cannot overflow int on large images.
        const unsigned char* row = image + static_cast<std::ptrdiff_t>(y) * width;
        for (int x = 1; x < width - 1; ++x) {
            if (passes(row + x, ring, b)) {
                addCorner(x, y);
            }
        }
    }
    return cornerList;
}

int AgastDetector5_8::cornerScore(const unsigned char* pixel) const {
    return segment_test::searchScore<8, 5>(b, pixel, offsets.data());
}

}  // namespace rororiRodorazi
