#pragma once

#include <cstdint>

namespace ovrix::sdk {

// How the app's interface is turned on the device's screen.
enum class InterfaceOrientation : int32_t {
    Portrait = 0,
    PortraitUpsideDown = 1,
    LandscapeLeft = 2,
    LandscapeRight = 3,
    // Nothing has been set yet: the value a hardware configuration starts with.
    NotYetKnown = 181,
};

}  // namespace ovrix::sdk
