#pragma once

#include "engine/recognition/AstDetector.h"

#include <array>

namespace rororiRodorazi {

// Segment-test corners on the 8 neighbours of a pixel: a corner has 5 consecutive neighbours
// all brighter or all darker than itself by more than the threshold. Ring order, index 0
// first: (-1, 0), (-1, -1), (0, -1), (1, -1), (1, 0), (1, 1), (0, 1), (-1, 1).
class AgastDetector5_8 : public AstDetector {
public:
    AgastDetector5_8() : AgastDetector5_8(0, 0, 0) {}
    AgastDetector5_8(int width, int height, int threshold);

    // Candidates: columns 1 to width - 2, rows 1 to height - 2; nothing below 3 rows.
    const std::vector<CvPoint>& detect(const unsigned char* image) override;
    int get_borderWidth() const override { return 1; }
    void init_pattern() override;
    int cornerScore(const unsigned char* pixel) const override;

private:
    std::array<int, 8> offsets{};  // dx + dy * width, in ring order
};

}  // namespace rororiRodorazi
