#pragma once

namespace ovrix::sdk {

// An axis-aligned rectangle: the top-left corner (x, y) and the extent. The default value is all
// zero.
template <typename T>
struct Rectangle {
    T x{};
    T y{};
    T width{};
    T height{};
};

template <typename T>
bool operator==(const Rectangle<T>& a, const Rectangle<T>& b) {
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

template <typename T>
bool operator!=(const Rectangle<T>& a, const Rectangle<T>& b) {
    return !(a == b);
}

}  // namespace ovrix::sdk
