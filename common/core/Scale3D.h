#pragma once

namespace ovrix::sdk {

// Per-axis scale factors or extents in three dimensions.
template <typename T>
struct Scale3D {
    T x{};
    T y{};
    T z{};
};

}  // namespace ovrix::sdk
