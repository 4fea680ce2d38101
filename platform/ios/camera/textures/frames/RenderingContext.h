#pragma once

namespace ovrix::sdk {

// What a graphics API's rendering system hands its camera-frame renderer and renderers for the
// frame being drawn; each API derives its own.
class RenderingContext {
public:
    RenderingContext() = default;
    virtual ~RenderingContext() = default;
    RenderingContext(const RenderingContext&) = delete;
    RenderingContext& operator=(const RenderingContext&) = delete;
};

}  // namespace ovrix::sdk
