/*
 * Plain pair of floats, both zero unless given.
 */
#pragma once

namespace ovrix::universal_sdk {

struct Vector2 {
    Vector2() = default;
    Vector2(float x_, float y_) : x(x_), y(y_) {}

    float x = 0.0f;
    float y = 0.0f;
};

}  // namespace ovrix::universal_sdk
