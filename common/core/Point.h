/*
 * A two-component point, zero by default, equal when both components are equal.
 */
#pragma once

namespace ovrix::sdk {

template <typename T>
struct Point {
    T x{};
    T y{};
};

template <typename T>
bool operator==(const Point<T>& a, const Point<T>& b) {
    return a.x == b.x && a.y == b.y;
}

}  // namespace ovrix::sdk
