#pragma once

namespace rororiRodorazi {

// A pixel position: x is the column, y the row.
struct CvPoint {
    int x = 0;
    int y = 0;

    friend bool operator==(const CvPoint& a, const CvPoint& b) { return a.x == b.x && a.y == b.y; }
    friend bool operator!=(const CvPoint& a, const CvPoint& b) { return !(a == b); }
};

}  // namespace rororiRodorazi
