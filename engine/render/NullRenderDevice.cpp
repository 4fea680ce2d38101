/*
 * Implements every RenderDevice call as a refusal: creators return the handle 0, checks and reads
 * return false, and release, submit and wait do nothing. The reason given at construction is the
 * status and every error text.
 */
#include "engine/render/NullRenderDevice.h"

#include <utility>

namespace keldra::render {

NullRenderDevice::NullRenderDevice(std::string reason) : _reason(std::move(reason)) {}

bool NullRenderDevice::systemReady() const {
    return false;
}

std::string NullRenderDevice::status() const {
    return _reason;
}

// No texture side is accepted.
int NullRenderDevice::maxTextureSize() const {
    return 0;
}

RenderDevice::Handle NullRenderDevice::createTexture(TextureFormat, int, int, const void*, std::size_t) {
    return 0;
}

RenderDevice::Handle NullRenderDevice::createBuffer(const float*, std::size_t) {
    return 0;
}

RenderDevice::Handle NullRenderDevice::createProgram(const char*, const char*, const ProgramLayout&,
                                                     std::string& error) {
    // The reason takes the place of the compiler's or linker's text.
    error = _reason;
    return 0;
}

bool NullRenderDevice::checkTarget(Handle, Handle, std::string& error) {
    error = _reason;
    return false;
}

void NullRenderDevice::release(Handle) {}

void NullRenderDevice::submit(const Pass*, std::size_t) {}

void NullRenderDevice::wait() {}

bool NullRenderDevice::readRegion(Handle, int, int, int, int, unsigned char*) {
    return false;
}

}  // namespace keldra::render
