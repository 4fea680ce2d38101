#pragma once

#include "platform/ios/rendering/RenderingSystem.h"

namespace ovrix::sdk {

// The base of the two Metal facades.
class MetalRenderingSystem : public RenderingSystem {
public:
    // Whether the system's default Metal device can be obtained (it is released at once).
    static bool isAvailable();
};

}  // namespace ovrix::sdk
