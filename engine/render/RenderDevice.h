#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace keldra::render {

// Off-screen drawing on a GPU, as much as the engine's renderers need: two-dimensional textures,
// vertex buffers, programs made from shading-language texts, and one render pass at a time, run
// in submission order. Handles are small integers; 0 names nothing, and an operation given 0 or a
// handle of another device does nothing. Work is queued by submit and finishes no later than the
// next wait; readRegion waits itself.
//
// Conventions every device keeps, whatever its API's own: texture row 0 is the first row
// uploaded and the first row read, and is where normalised y = +1 lands (the picture's top,
// texture coordinate v = 0); clip-space depth runs from 0 (near) to 1 (far). Programs are written
// for these conventions; a device whose API differs adapts its vertex stage (see the device).
//
// Calls on one device come from one thread at a time; different devices may be used on
// different threads at once.
class RenderDevice {
public:
    using Handle = std::uint32_t;

    enum class TextureFormat { Rgba8, R8, Depth32F };
    enum class Filter { Nearest, Linear };

    static constexpr std::size_t kMaxTextures = 4;
    static constexpr std::size_t kMaxVertexBuffers = 2;
    static constexpr std::size_t kMaxUniformBytes = 256;

    // A program's interface: its uniform block (bound for every draw) and its samplers, in the
    // order of the texture units the draws fill. Names may be null for none.
    struct ProgramLayout {
        const char* uniformBlock = nullptr;
        std::array<const char*, kMaxTextures> samplers{};
    };

    struct TextureBinding {
        Handle texture = 0;
        Filter filter = Filter::Nearest;
    };

    // A vertex stream: floats packed `components` to a vertex, read as attribute `index` of the
    // draw's array.
    struct VertexStream {
        Handle buffer = 0;
        int components = 0;
    };

    struct Draw {
        Handle program = 0;
        std::array<VertexStream, kMaxVertexBuffers> vertices{};
        std::array<TextureBinding, kMaxTextures> textures{};
        // The uniform block's bytes in std140 layout; copied by submit.
        const void* uniforms = nullptr;
        std::size_t uniformBytes = 0;
        int vertexCount = 0;  // triangles from vertex 0
    };

    // Targets are cleared, drawn into and kept. Depth testing, when on, passes less-or-equal
    // and writes; no face is culled. Samplers clamp to the edge.
    struct Pass {
        Handle colorTarget = 0;
        Handle depthTarget = 0;  // 0: no depth buffer, no depth test
        std::array<float, 4> clearColor{};
        float clearDepth = 1.0f;
        std::array<int, 4> viewport{};  // x, y, width, height
        const Draw* draws = nullptr;
        std::size_t drawCount = 0;
    };

    virtual ~RenderDevice() = default;

    // Whether the device can draw; false for the device without a GPU, and after a failure that
    // leaves nothing usable. status() says why.
    virtual bool systemReady() const = 0;
    virtual std::string status() const = 0;
    // The largest texture side the device accepts.
    virtual int maxTextureSize() const = 0;

    // A texture of width x height; `pixels` (rows of `bytesPerRow`) fills it, null leaves it zero.
    // Depth textures take no pixels. 0 when it cannot be made.
    virtual Handle createTexture(TextureFormat format, int width, int height, const void* pixels,
                                 std::size_t bytesPerRow) = 0;
    virtual Handle createBuffer(const float* data, std::size_t count) = 0;
    // 0 when the texts do not compile or link; `error` then holds the compiler's or the linker's
    // text.
    virtual Handle createProgram(const char* vertexText, const char* fragmentText, const ProgramLayout& layout,
                                 std::string& error) = 0;
    // Whether `color` (and `depth` when not 0) make a complete target; `error` says why not.
    virtual bool checkTarget(Handle color, Handle depth, std::string& error) = 0;
    virtual void release(Handle handle) = 0;

    // Queues `count` passes, run in their order; returns without waiting for them. A frame's
    // passes given in one call are prepared together (one context switch, one upload of their
    // uniforms).
    virtual void submit(const Pass* passes, std::size_t count) = 0;
    void submit(const Pass& pass) { submit(&pass, 1); }
    // Returns after every submitted pass has finished.
    virtual void wait() = 0;
    // Waits, then copies width x height RGBA8 texels from (x, y) of `texture` into `out`, rows
    // packed (width x 4 bytes each). False when nothing was copied.
    virtual bool readRegion(Handle texture, int x, int y, int width, int height, unsigned char* out) = 0;
};

}  // namespace keldra::render
