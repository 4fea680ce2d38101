#pragma once

#include "engine/render/RenderDevice.h"

#include <memory>
#include <string>

namespace keldra::render {

// The OpenGL ES 3.0 device over EGL: its own context on the process's one display (surfaceless,
// or a 1 x 1 pbuffer where the display cannot go without a surface). Every call makes the
// context current on the calling thread and lets it go before returning, so a device may move
// between threads (one at a time). Calls of all devices are serialised process-wide (see the
// source: Mesa shares state between contexts).
//
// Programs are GLSL ES 3.00 texts without a version line; the device adds it, a high default
// precision, and `vec4 deviceClip(vec4 clip)`, which a vertex stage applies to its clip position:
// it turns the device conventions (y = +1 at texture row 0, depth 0..1) into OpenGL's (row 0 at
// y = -1, depth -1..1), so that texture memory, fragment coordinates and the depth range are the
// same as on devices whose API keeps those conventions itself. Vertex attribute i is stream i of
// a draw; uniform blocks use binding 0.
class GlesRenderDevice : public RenderDevice {
public:
    // A GLES device, or a NullRenderDevice saying why there is none (libraries missing, no
    // display or context, a version below 3.0).
    static std::unique_ptr<RenderDevice> open();

    ~GlesRenderDevice() override;
    GlesRenderDevice(const GlesRenderDevice&) = delete;
    GlesRenderDevice& operator=(const GlesRenderDevice&) = delete;

    bool systemReady() const override;
    std::string status() const override;
    int maxTextureSize() const override;
    Handle createTexture(TextureFormat format, int width, int height, const void* pixels,
                         std::size_t bytesPerRow) override;
    Handle createBuffer(const float* data, std::size_t count) override;
    Handle createProgram(const char* vertexText, const char* fragmentText, const ProgramLayout& layout,
                         std::string& error) override;
    bool checkTarget(Handle color, Handle depth, std::string& error) override;
    void release(Handle handle) override;
    using RenderDevice::submit;
    void submit(const Pass* passes, std::size_t count) override;
    void wait() override;
    bool readRegion(Handle texture, int x, int y, int width, int height, unsigned char* out) override;

private:
    struct State;
    class Current;

    explicit GlesRenderDevice(std::unique_ptr<State> state);

    std::unique_ptr<State> _state;
};

}  // namespace keldra::render
