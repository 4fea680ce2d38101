#pragma once

#include "engine/foundation/Layer.h"
#include "engine/object_tracking/GradientMatchImage.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace keldra {

class KeyFrame;

// Turns the image gradients of a camera frame's keyframe into the two-level edge image the object
// tracker matches its edge tracking points against: at full resolution thin edges (magnitude above
// the threshold, kept only at local maxima across the edge and where the edge goes on at both
// sides in a similar direction); at the coarser level the strongest edge pixel of each block.
//
// Level 0 is worked on from 4 pixels off the image border, in blocks of four columns starting at
// column 4 while a block starts before width - 4; pixels outside that area are never written and
// keep the zeros their layer was made with. The pixel work runs four lanes at a time.
//
// The extractor keeps its gradient image from frame to frame and makes new layers only when the
// keyframe's size changes; the image it hands out shares those layers, so its contents are those
// of the latest extraction: use it within the frame it was made for. One thread at a time.
class EdgeExtractor {
public:
    // `gradientThreshold`: the least gradient magnitude of an edge pixel.
    explicit EdgeExtractor(float gradientThreshold);

    // The edges of `keyFrame`: level 0 from its level-0 gradients, level 1 (the size of its
    // level-2 gradients) pooled from level 0. A keyframe without both gradient levels, or whose
    // level-0 gradients differ in size, gives two levels without edges. Returns a copy of the
    // extractor's image (the returned level vector is its only allocation once the size is
    // settled).
    GradientMatchImage prepareFromKeyFrame(const KeyFrame& keyFrame);
    // The same edges, handed out as the extractor's own image, valid until the next extraction:
    // once the size is settled this allocates nothing.
    const GradientMatchImage& extract(const KeyFrame& keyFrame);

    // Squared magnitude s = gx^2 + gy^2 (saturated at the largest int) of every worked-on pixel;
    // where s is above the threshold squared (truncated to an integer), magnitude sqrt(s) and unit
    // direction (gx, gy) / sqrt(s), elsewhere 0. Nothing happens below 9 rows; gradients of two
    // sizes, or a level of another size than the gradients, leave a level without edges (all
    // four layers zero).
    void prepareFromLevel(const Layer<short>& gx, const Layer<short>& gy, GradientMatchImage::LevelData& level) const;
    // Thins the magnitude to edges, reading only squared magnitudes and directions: a pixel stays
    // when its squared magnitude is above both neighbours' across the edge (of its direction class:
    // horizontal, vertical, falling or rising diagonal), both neighbours along the edge are above
    // the threshold squared, and its direction is within 20 degrees of theirs (dot product at
    // least cos 20 degrees). Nothing happens below 9 rows or with layers of different sizes.
    void nonMaxSuppressGradients(GradientMatchImage::LevelData& level) const;
    // Each target pixel takes magnitude and direction of the strongest pixel of its f x f block
    // of `source` (f = source width / target width; the first met, row by row, among equals),
    // or zeros when no pixel of the block is above 0 or f is 0. Rows beyond the source are not
    // read; the target's squared magnitude is not written. Nothing happens when the layers of
    // a level differ in size.
    void makeMaxpoolLevel(const GradientMatchImage::LevelData& source, GradientMatchImage::LevelData& target) const;

    float gradientThreshold;

private:
    // The threshold squared, truncated towards zero and held within the int range.
    std::int32_t squaredThreshold() const;

    GradientMatchImage _gradientImage;
    std::vector<std::pair<int, int>> _levelSizes;  // kept so that a frame allocates nothing
};

}  // namespace keldra
