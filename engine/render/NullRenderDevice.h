#pragma once

#include "engine/render/RenderDevice.h"

#include <string>

namespace keldra::render {

// The device of a machine without a usable GPU: it makes nothing and draws nothing, so a reader
// gets no texels, and it says why it is there.
class NullRenderDevice : public RenderDevice {
public:
    explicit NullRenderDevice(std::string reason);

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
    std::string _reason;
};

}  // namespace keldra::render
