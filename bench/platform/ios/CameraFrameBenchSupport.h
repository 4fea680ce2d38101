#pragma once

// What the camera-frame benchmarks share: the warm timing loop with its allocation counter, the
// driver's allocations told apart, the owner a copy renderer asks for its context, a camera plane
// as an OpenGL ES texture, a current context with a colour target bound, a grey two-plane YUV
// frame handed to a ring, and a Metal encoder that keeps nothing.

#include "bench/support/AllocationCounter.h"
#include "bench/support/SmokeRun.h"
#include "common/camera/CameraFrame.h"
#include "common/camera/ColorCameraFrameMetadata.h"
#include "common/camera/ManagedCameraFrame.h"
#include "platform/compat/eagl/EAGL.h"
#include "platform/compat/egl/GlesApi.h"
#include "platform/compat/metal/Metal.h"
#include "platform/ios/camera/textures/OXCameraFrameRendererOpenGLES.h"
#include "sdk/runtime/camera/ManagedCameraFrameRingBuffer.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ovrix::bench::camera_frames {

// Warms `frame` up, then times it, counting allocations per iteration (split off those of the
// libraries labelled, when given).
template <typename Frame>
void timeWarm(benchmark::State& state, const char* librariesLabel, Frame&& frame) {
    for (int i = 0; i < warmUpCalls(); ++i) {
        frame();
    }
    {
        const AllocationsPerIteration allocations(state, librariesLabel);
        for (auto _ : state) {
            frame();
        }
    }
    state.SetItemsProcessed(state.iterations());
}

// Counts the OpenGL ES driver's own allocations apart (EGL and its vendor library, the GL dispatch,
// the DRI driver and what it generates code with); call with a context current.
inline void attributeGlesDriverAllocations() {
    static const int libraries = attributeAllocationsTo(
        {"libEGL", "libGLESv2", "libGLdispatch", "libglapi", "_dri.so", "libgallium", "libLLVM"});
    (void)libraries;
}

// Hands a copy renderer the context current on the calling thread and no extension list.
class GlesOwner : public OXCameraFrameRendererOpenGLESDelegate {
public:
    std::shared_ptr<EAGLContext> eaglContextForCameraFrameRenderer(OXCameraFrameRendererOpenGLES*) override {
        return EAGLContext::currentContext();
    }
    std::shared_ptr<OXOpenGLESExtensionManager> openGLESExtensionManagerForCameraFrameRenderer(
        OXCameraFrameRendererOpenGLES*) override {
        return nullptr;
    }
};

// A width x height texture of `format` filled with `value`.
inline unsigned planeTexture(GLenum internalFormat, GLenum format, int width, int height, unsigned char value) {
    const std::vector<unsigned char> bytes(static_cast<std::size_t>(width * height * 2), value);
    GLuint texture = 0;
    compat::gles().glGenTextures(1, &texture);
    compat::gles().glBindTexture(GL_TEXTURE_2D, texture);
    compat::gles().glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(internalFormat), width, height, 0, format,
                                GL_UNSIGNED_BYTE, bytes.data());
    return texture;
}

// A current OpenGL ES 3 context with a width x height RGBA colour target bound (the driver's
// allocations told apart); skips the benchmark where no context can be made.
class GlesTarget {
public:
    GlesTarget(benchmark::State& state, int width, int height) : _width(width), _height(height) {
        _context = EAGLContext::initWithAPI(kEAGLRenderingAPIOpenGLES3);
        if (!_context) {
            state.SkipWithError(("no OpenGL ES context: " + compat::eaglUnavailableReason()).c_str());
            return;
        }
        EAGLContext::setCurrentContext(_context);
        attributeGlesDriverAllocations();
        const auto& gl = compat::gles();
        gl.glGenTextures(1, &_texture);
        gl.glBindTexture(GL_TEXTURE_2D, _texture);
        gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        gl.glGenFramebuffers(1, &_framebuffer);
        bind();
        gl.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, _texture, 0);
    }
    ~GlesTarget() {
        if (_context) {
            const auto& gl = compat::gles();
            gl.glFinish();
            gl.glBindFramebuffer(GL_FRAMEBUFFER, 0);
            gl.glDeleteFramebuffers(1, &_framebuffer);
            gl.glDeleteTextures(1, &_texture);
            EAGLContext::setCurrentContext(nullptr);
        }
    }
    GlesTarget(const GlesTarget&) = delete;
    GlesTarget& operator=(const GlesTarget&) = delete;

    bool ready() const { return _context != nullptr; }
    void bind() const {
        compat::gles().glBindFramebuffer(GL_FRAMEBUFFER, _framebuffer);
        compat::gles().glViewport(0, 0, _width, _height);
    }

private:
    const int _width;
    const int _height;
    std::shared_ptr<EAGLContext> _context;
    GLuint _texture = 0;
    GLuint _framebuffer = 0;
};

// One grey width x height two-plane YUV frame of id 0 handed to the ring as the camera service
// hands it (the ring's copy made after the delivery).
inline void deliverGreyNv21(universal_sdk::ManagedCameraFrameRingBuffer& ring, int width, int height) {
    const std::vector<std::uint8_t> luma(static_cast<std::size_t>(width * height), 128);
    const std::vector<std::uint8_t> chroma(static_cast<std::size_t>(width * height / 2), 100);
    const std::vector<sdk::CameraFramePlane> planes{
        sdk::CameraFramePlane(luma.data(), static_cast<unsigned>(luma.size()), -1, -1),
        sdk::CameraFramePlane(chroma.data(), static_cast<unsigned>(chroma.size()), -1, -1)};
    sdk::ManagedCameraFrame frame(sdk::CameraFrame(
        0, 0,
        sdk::ColorCameraFrameMetadata(60.0f, {width, height}, sdk::CameraPosition::Back, sdk::ColorSpace::YuvNv21,
                                      1000),
        planes));
    ring.newCameraFrameAvailable(frame);
    frame.lockForCopy();
    frame.copyIfNeeded();
    frame.unlockAfterCopy();
}

// An encoder that keeps nothing, as a GPU's does: the recording stand-in's own growth is not the
// renderer's.
class DiscardingEncoder : public MTLRenderCommandEncoder {
public:
    void setRenderPipelineState(std::shared_ptr<MTLRenderPipelineState>) override {}
    void setVertexBuffer(std::shared_ptr<MTLBuffer>, unsigned long, unsigned long) override {}
    void setFragmentTexture(std::shared_ptr<MTLTexture>, unsigned long) override {}
    void setFragmentSamplerState(std::shared_ptr<MTLSamplerState>, unsigned long) override {}
    void setCullMode(MTLCullMode) override {}
    void drawIndexedPrimitives(MTLPrimitiveType, unsigned long, MTLIndexType, std::shared_ptr<MTLBuffer>,
                               unsigned long) override {
        benchmark::ClobberMemory();
    }
};

}  // namespace ovrix::bench::camera_frames
