#pragma once

#include <TooN/TooN.h>

#include <cstddef>
#include <vector>

namespace keldra {

// The pixels of one keyframe's image where map points already show, bucketed on a grid of
// cells as wide as the nearness radius, so that asking whether one lies near a feature looks at
// nine cells instead of every pixel. Kept from keyframe to keyframe: once its lists have grown it
// allocates nothing.
class OccupiedPixels {
public:
    using Pixel = TooN::Vector<2, float>;

    // Empties the set for an image of width x height pixels; `radius` (above 0) is the distance
    // that nearTo asks about.
    void reset(float width, float height, float radius);
    // Adds a pixel; the caller keeps to 0 <= x < width and 0 <= y < height.
    void add(const Pixel& pixel);
    // Whether an added pixel lies at a squared distance below radius^2 from `pixel` (one exactly
    // `radius` away does not count). False for a pixel that is not finite.
    bool nearTo(const Pixel& pixel);
    std::size_t size() const { return _pixels.size(); }

private:
    // Sorts the pixels into their cells (a counting sort), once after the last add.
    void bucket();
    int cellOf(float coordinate, int cells) const;

    float _radius = 1.0f;
    int _columns = 0;
    int _rows = 0;
    bool _bucketed = true;
    std::vector<Pixel> _pixels;
    std::vector<Pixel> _byCell;
    // _byCell[_cellStart[c] .. _cellStart[c + 1]) are the pixels of cell c (row by row).
    std::vector<int> _cellStart;
};

}  // namespace keldra
