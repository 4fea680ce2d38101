#pragma once

// A point of a plane's convex hull in the plane's own coordinates: two floats. Boxed in an
// NSValue with OXPoint2DObjCType.

struct OXPoint2D {
    float x = 0;
    float y = 0;
};

inline constexpr char OXPoint2DObjCType[] = "{OXPoint2D=ff}";
