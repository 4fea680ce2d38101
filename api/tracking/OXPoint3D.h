#pragma once

// A point of the instant tracker's point cloud: three floats, in the instant target's model
// space (metres), as the app receives them. Boxed in an NSValue with OXPoint3DObjCType.

struct OXPoint3D {
    float x = 0;
    float y = 0;
    float z = 0;
};

inline constexpr char OXPoint3DObjCType[] = "{OXPoint3D=fff}";
