/*
 * A three-component point whose components all default to zero.
 */
#pragma once

namespace ovrix::sdk {

template <typename T>
struct Point3D {
    T x{};
    T y{};
    T z{};
};

}  // namespace ovrix::sdk
