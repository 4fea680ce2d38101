#pragma once

namespace keldra {

// A point in a plane's own coordinates (u along its first axis, v along its second), a plain
// value.
struct PointXY {
    float x = 0.0f;
    float y = 0.0f;
};

}  // namespace keldra
