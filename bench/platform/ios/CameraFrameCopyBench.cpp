// The camera-frame storage's per-frame work at 1280 x 720: a texture-copy renderer copying one
// camera image into the drawable frame, then the rendering side's lookup of that id and its
// conversion into a renderable proxy. Metal on the CPU stand-in (its blit is a memory copy and
// each copy makes a command buffer, as Metal does); OpenGL ES on Mesa's software rasteriser.
// Time and heap allocations per warm frame; the lookup and conversion allocate nothing of ours.
#include "bench/platform/ios/CameraFrameBenchSupport.h"
#include "bench/support/AllocationCounter.h"
#include "bench/support/SmokeRun.h"
#include "platform/compat/eagl/EAGL.h"
#include "platform/compat/egl/GlesApi.h"
#include "platform/compat/metal/Metal.h"
#include "platform/ios/camera/textures/OXCameraFrameRendererMetal.h"
#include "platform/ios/camera/textures/OXCameraFrameRendererOpenGLES.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace camera_frame_copy_bench {

using ovrix::bench::camera_frames::attributeGlesDriverAllocations;
using ovrix::bench::camera_frames::GlesOwner;
using ovrix::bench::camera_frames::planeTexture;
using ovrix::bench::camera_frames::timeWarm;

// The frame size both backends copy at; each chroma plane is half of it each way (640 x 360), so a
// luma texel pairs with one two-channel chroma texel per 2 x 2 block.
constexpr int kCopyWidth = 1280;
constexpr int kCopyHeight = 720;

// Aborts the whole run rather than skipping, so a copy that never lands cannot pass as a fast
// benchmark; a null frame and a frame not yet ready both count as missing.
void mustHaveFrame(const std::shared_ptr<ovrix::common_code::RenderableCameraFrame>& frame) {
    if (!frame || !frame->readyForUse()) {
        std::fprintf(stderr, "camera-frame copy benchmark: the copied frame was not found ready\n");
        std::abort();
    }
}

// Fields initialise in declaration order: the device comes first because the queue, the renderer
// and both plane textures are made from it, so moving it below them would use it before it is set.
struct MetalRig {
    std::shared_ptr<MTLDevice> device = MTLCreateSystemDefaultDevice();
    std::shared_ptr<MTLCommandQueue> queue = device->newCommandQueue();
    std::shared_ptr<OXCameraFrameRendererMetal> renderer = OXCameraFrameRendererMetal::initWithMetalDevice(device);
    std::shared_ptr<MTLTexture> luma = device->newTextureWithDescriptor(
        MTLTextureDescriptor::texture2DDescriptorWithPixelFormat(MTLPixelFormatR8Unorm, kCopyWidth, kCopyHeight, false));
    std::shared_ptr<MTLTexture> chroma = device->newTextureWithDescriptor(MTLTextureDescriptor::texture2DDescriptorWithPixelFormat(
        MTLPixelFormatRG8Unorm, kCopyWidth / 2, kCopyHeight / 2, false));
    // Raised before each copy, so the first copy is id 1 and every copy gets a new id;
    // lookUpAndConvert reads back the id of the latest copy.
    std::int64_t id = 0;

    MetalRig() { renderer->setupRenderingForSize(CGSize{kCopyWidth, kCopyHeight}); }
    void copy() { renderer->renderCameraFrameForLumaTexture(luma, chroma, ++id, queue); }
    void lookUpAndConvert() {
        // The cast is unchecked, so this relies on the Metal storage holding Metal frames for
        // every id it returns.
        const auto frame = std::static_pointer_cast<OXCameraFrameMetal>(renderer->cameraFrameStorage()->cameraFrameForId(id));
        mustHaveFrame(frame->convertToRenderableCameraFrame());
    }
};

// Times a copy and its lookup together; a null label splits off no library allocations.
void BM_MetalCopy(benchmark::State& state) {
    MetalRig rig;
    timeWarm(state, nullptr, [&rig] {
        rig.copy();
        rig.lookUpAndConvert();
    });
}
BENCHMARK(BM_MetalCopy)->Unit(benchmark::kMicrosecond);

// One copy before timing makes id 1 exist; the loop then looks up and converts that same frame
// each time, without copying.
void BM_MetalLookupAndConversion(benchmark::State& state) {
    MetalRig rig;
    rig.copy();
    timeWarm(state, nullptr, [&rig] { rig.lookUpAndConvert(); });
}
BENCHMARK(BM_MetalLookupAndConversion)->Unit(benchmark::kNanosecond);

// The context is made current before the renderer, the textures and the driver attribution, which
// all act on the current context.
void BM_OpenGLESCopy(benchmark::State& state) {
    const std::shared_ptr<EAGLContext> context = EAGLContext::initWithAPI(kEAGLRenderingAPIOpenGLES3);
    if (!context) {
        state.SkipWithError(("no OpenGL ES context: " + ovrix::compat::eaglUnavailableReason()).c_str());
        return;
    }
    EAGLContext::setCurrentContext(context);
    attributeGlesDriverAllocations();
    {
        const auto owner = std::make_shared<GlesOwner>();
        const auto renderer = OXCameraFrameRendererOpenGLES::initWithDelegate(owner);
        renderer->setupRenderingForSize(CGSize{kCopyWidth, kCopyHeight});
        renderer->startCameraFrameRendering();
        const unsigned luma = planeTexture(GL_R8, GL_RED, kCopyWidth, kCopyHeight, 128);
        const unsigned chroma = planeTexture(GL_RG8, GL_RG, kCopyWidth / 2, kCopyHeight / 2, 100);
        std::int64_t id = 0;
        // The "driver" label counts the driver libraries' allocations apart from ours.
        timeWarm(state, "driver", [&] {
            renderer->renderCameraFrameForLumaTexture(luma, chroma, ++id);
            const auto frame =
                std::static_pointer_cast<OXCameraFrameOpenGLES>(renderer->cameraFrameStorage()->cameraFrameForId(id));
            mustHaveFrame(frame->convertToRenderableCameraFrame());
        });
        // Waits for queued GL work before the renderer's resources and the plane textures are
        // released.
        ovrix::compat::gles().glFinish();
        renderer->releaseOpenGLESResources();
        const GLuint textures[2] = {luma, chroma};
        ovrix::compat::gles().glDeleteTextures(2, textures);
    }
    EAGLContext::setCurrentContext(nullptr);
}
BENCHMARK(BM_OpenGLESCopy)->Unit(benchmark::kMicrosecond);

}  // namespace camera_frame_copy_bench
