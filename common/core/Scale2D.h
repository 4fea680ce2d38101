#pragma once

namespace ovrix::sdk {

// Per-axis scale factors, e.g. from camera frame to rendering surface.
template <typename T>
struct Scale2D {
    T x{};
    T y{};
};

}  // namespace ovrix::sdk
