#pragma once

// What the camera-frame benchmarks share: the warm timing loop with its allocation counter, the
// driver's allocations told apart, the owner a copy renderer asks for its context, and a camera plane as an OpenGL ES texture.

#include "bench/support/AllocationCounter.h"
#include "bench/support/SmokeRun.h"
#include "platform/compat/eagl/EAGL.h"
#include "platform/compat/egl/GlesApi.h"
#include "platform/ios/camera/textures/OXCameraFrameRendererOpenGLES.h"

#include <benchmark/benchmark.h>

#include <memory>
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

}  // namespace ovrix::bench::camera_frames
