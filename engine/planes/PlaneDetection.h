#pragma once

#include <cstdint>

namespace keldra {

struct PlaneDetection {
    // What plane detection hands out. Values other than the named ones are kept as given.
    enum Mode : std::int8_t {
        Off = 0,              // no detection runs
        Planes = 1,           // planes with their frame and extent
        PlanesWithHulls = 3,  // planes with their convex hulls as well
        Triangulation = 5,    // not supported: refused when set
    };
};

}  // namespace keldra
