#pragma once

#include "common/core/Size.h"

namespace ovrix::sdk {

// Everything that runs a tick: the update, the drawing, and the surface changes between.
class RuntimeModuleInterface {
public:
    virtual ~RuntimeModuleInterface() = default;

    virtual void update() = 0;
    virtual void draw() = 0;
    virtual void surfaceChanged(Size<int> size) = 0;
    // Degrees.
    virtual void cameraToSurfaceAngleChanged(float angle) = 0;
};

}  // namespace ovrix::sdk
