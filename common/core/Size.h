/*
 * A width and height pair, zero by default, with equality by both components and inequality
 * defined through equality.
 */
#pragma once

namespace ovrix::sdk {

template <typename T>
struct Size {
    T width{};
    T height{};
};

template <typename T>
bool operator==(const Size<T>& a, const Size<T>& b) {
    return a.width == b.width && a.height == b.height;
}

template <typename T>
bool operator!=(const Size<T>& a, const Size<T>& b) {
    return !(a == b);
}

}  // namespace ovrix::sdk
