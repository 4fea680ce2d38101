/*
 * Finds segment-test corners on the 16-pixel radius-3 ring and scores them, reading images laid
 * out row by row with stride `width`. `init_pattern` turns the ring into linear offsets for the
 * current width, so it has to run before `detect`, `score` or `cornerScore`; the constructor calls
 * it. `detect` hands each inner row to a vectorised kernel and passes each column it returns to
 * `addCorner`. `score` then rates every corner in `cornerList` in one batch call, so it relies on
 * `detect` having filled that list.
 */
#include "engine/recognition/OastDetector9_16.h"

#include "engine/compute/kernels/RingCorners.h"
#include "engine/recognition/SegmentTest.h"

#include <algorithm>
#include <cstddef>

namespace rororiRodorazi {

namespace {

// Each entry is {dx, dy}, and `offsets` takes the same order.
constexpr int kRing[16][2] = {{-3, 0}, {-3, -1}, {-2, -2}, {-1, -3}, {0, -3}, {1, -3}, {2, -2}, {3, -1},
                              {3, 0},  {3, 1},   {2, 2},   {1, 3},   {0, 3},  {-1, 3}, {-2, 2}, {-3, 1}};

}  // namespace

OastDetector9_16::OastDetector9_16(int width, int height, int threshold) : AstDetector(width, height, threshold) {
    init_pattern();
}

void OastDetector9_16::init_pattern() {
    for (int i = 0; i < 16; ++i) {
        // For width 640, entry (1, -3) gives 1 - 1920 = -1919, so the offsets must be rebuilt
        // whenever the width changes.
        offsets[i] = kRing[i][0] + kRing[i][1] * width;
    }
}

const std::vector<CvPoint>& OastDetector9_16::detect(const unsigned char* image) {
    cornerList.clear();
    // The 3-pixel ring needs three rows above and below, so at least one candidate row exists only
    // from 7 rows up.
    if (height < 7) {
        return cornerList;
    }
    // Room for a whole row of corners, kept for frames of this width and narrower.
    if (rowCorners.size() < static_cast<std::size_t>(width)) {
        rowCorners.resize(static_cast<std::size_t>(width));
    }
    for (int y = 3; y < height - 3; ++y) {
        const unsigned char* row = image + static_cast<std::ptrdiff_t>(y) * width;
        // The kernel writes the columns of the row's corners into `rowCorners` and returns how
        // many it wrote.
        const int found = cmp::ring_corners_9_16(row, offsets.data(), 3, width - 3, b, rowCorners.data());
        for (int i = 0; i < found; ++i) {
            addCorner(rowCorners[static_cast<std::size_t>(i)], y);
        }
    }
    return cornerList;
}

void OastDetector9_16::score(const unsigned char* image) {
    const std::size_t count = cornerList.size();
    reserveFor(scoreList, count);
    scoreList.resize(count);
    reserveFor(cornerPositions, count);
    cornerPositions.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        // For example, the corner (10, 4) at width 640 sits at 4 * 640 + 10 = 2570.
        cornerPositions[i] = static_cast<std::ptrdiff_t>(cornerList[i].y) * width + cornerList[i].x;
    }
    cmp::ring_strengths_9_16(image, offsets.data(), cornerPositions.data(), static_cast<int>(count), scoreList.data());
    // The largest threshold that passes, or b when that is below b.
    for (int& value : scoreList) {
        // With b = 20, a raw strength of 35 becomes 34 and a raw strength of 15 becomes 20.
        value = std::max(b, value - 1);
    }
}

int OastDetector9_16::cornerScore(const unsigned char* pixel) const {
    // Searches for the score one pixel at a time, starting from the threshold b.
    return segment_test::searchScore<16, 9>(b, pixel, offsets.data());
}

}  // namespace rororiRodorazi
