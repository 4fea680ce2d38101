#pragma once

// What the component configuration hands the app for the rendering system it selected: one of
// the Metal or OpenGL ES facades below this base. A facade refers to its system without owning
// it: once the system is gone (a later create replaced it, or the SDK went) the facade does
// nothing and hands out handlers that do nothing.

namespace ovrix::sdk {

class RenderingSystem {
public:
    RenderingSystem() = default;
    virtual ~RenderingSystem() = default;
    RenderingSystem(const RenderingSystem&) = delete;
    RenderingSystem& operator=(const RenderingSystem&) = delete;
};

}  // namespace ovrix::sdk
