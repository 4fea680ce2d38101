#pragma once

#include "engine/recognition/AstDetector.h"

#include <array>
#include <cstddef>
#include <vector>

namespace rororiRodorazi {

// Segment-test corners on the 16-pixel Bresenham circle of radius 3: a corner has 9
// consecutive ring pixels all brighter or all darker than itself by more than the threshold.
// Ring order, index 0 first: (-3, 0), (-3, -1), (-2, -2), (-1, -3), (0, -3), (1, -3), (2, -2),
// (3, -1), (3, 0), (3, 1), (2, 2), (1, 3), (0, 3), (-1, 3), (-2, 2), (-3, 1).
class OastDetector9_16 : public AstDetector {
public:
    OastDetector9_16() : OastDetector9_16(0, 0, 0) {}
    OastDetector9_16(int width, int height, int threshold);

    // Candidates: columns 3 to width - 4, rows 3 to height - 4; nothing below 7 rows.
    const std::vector<CvPoint>& detect(const unsigned char* image) override;
    int get_borderWidth() const override { return 3; }
    void init_pattern() override;
    int cornerScore(const unsigned char* pixel) const override;
    // The same scores, several corners at a time.
    void score(const unsigned char* image) override;

private:
    std::array<int, 16> offsets{};  // dx + dy * width, in ring order
    std::vector<int> rowCorners;     // the columns of one row's corners
    std::vector<std::ptrdiff_t> cornerPositions;  // y * width + x of the corners being scored
};

}  // namespace rororiRodorazi
