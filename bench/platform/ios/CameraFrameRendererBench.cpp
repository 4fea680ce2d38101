// The camera-frame renderer's draw per tick at 1280 x 720: OpenGL ES from the camera-frame storage
// (a proxy over textures the copy renderer filled: no pixel upload) and from a managed two-plane
// YUV frame (the converter refills its kept frame: a full upload of the planes, then the draw),
// on Mesa's software rasteriser into a 720 x 1280 target turned by 90 degrees; and Metal's
// encoding of a storage proxy on the CPU stand-in. Time and heap allocations per warm frame.
#include "bench/platform/ios/CameraFrameBenchSupport.h"
#include "bench/support/AllocationCounter.h"
#include "bench/support/SmokeRun.h"
#include "platform/compat/eagl/EAGL.h"
#include "platform/compat/egl/GlesApi.h"
#include "platform/compat/metal/Metal.h"
#include "platform/ios/camera/textures/ManagedCameraFrameDataSource.h"
#include "platform/ios/camera/textures/MetalCameraFrameRenderer.h"
#include "platform/ios/camera/textures/MetalCameraFrameRendererDataSource.h"
#include "platform/ios/camera/textures/OXCameraFrameMetal.h"
#include "platform/ios/camera/textures/OXCameraFrameRendererOpenGLES.h"
#include "platform/ios/camera/textures/OXCameraFrameStorageMetal.h"
#include "platform/ios/camera/textures/OpenGLESCameraFrameRenderer.h"
#include "platform/ios/camera/textures/OpenGLESCameraFrameRendererDataSource.h"
#include "platform/ios/camera/textures/OpenGLESManagedCameraFrameConverter.h"
#include "common/camera/CameraFrame.h"
#include "common/camera/ColorCameraFrameMetadata.h"
#include "common/camera/ManagedCameraFrame.h"
#include "sdk/runtime/parameters/CameraParameters.h"
#include "sdk/runtime/parameters/CameraParametersInternal.h"
#include "sdk/runtime/parameters/RuntimeParameters.h"
#include "sdk/runtime/parameters/RuntimeParametersInternal.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace camera_frame_renderer_bench {

using ovrix::bench::camera_frames::deliverGreyNv21;
using ovrix::bench::camera_frames::DiscardingEncoder;
using ovrix::bench::camera_frames::GlesOwner;
using ovrix::bench::camera_frames::GlesTarget;
using ovrix::bench::camera_frames::planeTexture;
using ovrix::bench::camera_frames::timeWarm;

using ovrix::compat::gles;

// The camera frame's size; the draw target is made the other way round (720 x 1280) to match the
// turned surface.
constexpr int kWidth = 1280;
constexpr int kHeight = 720;

// A 720 x 1280 surface turned by 90 degrees to a 1280 x 720 back camera.
struct Parameters {
    // The internal objects are declared first, so they are built before the public objects that
    // point at them and destroyed after them. Each benchmark declares this struct before its
    // renderer, so it outlives the renderer.
    Parameters() {
        runtime.setInternalRuntimeParameters(&runtimeInternal);
        camera.setInternalCameraParameters(&cameraInternal);
        // A portrait surface of 720 wide by 1280 high; with the 90-degree camera-to-surface angle
        // the 1280 x 720 back-camera frame fills it.
        runtimeInternal.setSurfaceSize({kHeight, kWidth});
        runtimeInternal.setCameraToSurfaceAngle(90);
        cameraInternal.setCameraFrameSize({kWidth, kHeight});
        cameraInternal.setCameraPosition(ovrix::sdk::CameraPosition::Back);
    }
    ovrix::universal_sdk::RuntimeParametersInternal runtimeInternal;
    ovrix::universal_sdk::CameraParametersInternal cameraInternal;
    ovrix::sdk::RuntimeParameters runtime;
    ovrix::sdk::CameraParameters camera;
};

void BM_OpenGLESDrawFromStorage(benchmark::State& state) {
    // The target's size matches the surface size set in Parameters.
    GlesTarget target(state, kHeight, kWidth);
    if (!target.ready()) {
        return;
    }
    Parameters parameters;
    {
        const auto owner = std::make_shared<GlesOwner>();
        const auto copier = OXCameraFrameRendererOpenGLES::initWithDelegate(owner);
        copier->setupRenderingForSize(CGSize{kWidth, kHeight});
        copier->startCameraFrameRendering();
        const unsigned luma = planeTexture(GL_R8, GL_RED, kWidth, kHeight, 128);
        const unsigned chroma = planeTexture(GL_RG8, GL_RG, kWidth / 2, kHeight / 2, 100);
        // One copy into frame id 1 before timing; the loop draws that frame and never copies, so
        // only the draw is timed.
        copier->renderCameraFrameForLumaTexture(luma, chroma, 1);
        // The copier's vertex array stays with it, as in its own context.
        gles().glBindVertexArray(0);
        // The copy may leave its own framebuffer and viewport in place; bind() makes the target's
        // current again for the draw.
        target.bind();

        ovrix::universal_sdk::OpenGLESCameraFrameRenderer renderer;
        renderer.setDataSource(std::make_unique<ovrix::ios::OpenGLESCameraFrameRendererDataSource>(
            copier->cameraFrameStorage(), parameters.camera, parameters.runtime));
        // Draws frame id 1 each tick, with the driver's allocations counted apart.
        timeWarm(state, "driver", [&] { renderer.render(1, false); });
        // The renderer is disconnected and destroyed before the copier's resources and the plane
        // textures are released, all while the target's context is still current; the target goes
        // last, at the end of the function.
        renderer.disconnect();
        renderer.destroy();
        copier->releaseOpenGLESResources();
        const GLuint textures[2] = {luma, chroma};
        gles().glDeleteTextures(2, textures);
    }
}
BENCHMARK(BM_OpenGLESDrawFromStorage)->Unit(benchmark::kMicrosecond);

void BM_OpenGLESDrawManagedNv21(benchmark::State& state) {
    GlesTarget target(state, kHeight, kWidth);
    if (!target.ready()) {
        return;
    }
    Parameters parameters;
    // A ring of five slots holding the single grey frame of id 0 that the data source reads.
    ovrix::universal_sdk::ManagedCameraFrameRingBuffer ring(5);
    deliverGreyNv21(ring, kWidth, kHeight);
    // OpenGL ES 3, matching the context GlesTarget creates.
    ovrix::ios::OpenGLESManagedCameraFrameConverter converter(ovrix::sdk::OpenGLESRenderingAPI::OpenGLES3);
    {
        ovrix::universal_sdk::OpenGLESCameraFrameRenderer renderer;
        renderer.setDataSource(std::make_unique<ovrix::universal_sdk::ManagedCameraFrameDataSource>(
            ring, converter, parameters.runtime, parameters.camera));
        // The id -1 is passed as it stands, with no storage behind it; the frame drawn comes from
        // the ring, so each tick includes the converter's upload of both planes.
        timeWarm(state, "driver", [&] { renderer.render(-1, false); });
        renderer.disconnect();
        renderer.destroy();
    }
}
BENCHMARK(BM_OpenGLESDrawManagedNv21)->Unit(benchmark::kMicrosecond);

// No OpenGL ES context is needed here; only the encoding is timed, with nothing drawn.
void BM_MetalEncodeFromStorage(benchmark::State& state) {
    const std::shared_ptr<MTLDevice> device = MTLCreateSystemDefaultDevice();
    ovrix::sdk::MetalRenderingContext context(device, device->newCommandQueue(), MTLPixelFormatBGRA8Unorm);
    // The discarding encoder stops recorded commands from piling up, so the counted allocations
    // are the renderer's alone.
    context.setRenderCommandEncoder(std::make_shared<DiscardingEncoder>());
    Parameters parameters;
    auto storage = std::make_shared<OXCameraFrameStorageMetal>();
    // Five frames are made and all marked ready, and id 1 is registered as presentable, so
    // render(1, ...) finds a ready frame without any copy.
    storage->createCameraFrames(5, CGSize{kWidth, kHeight}, device);
    for (const auto& frame : storage->cameraFrames()) {
        std::static_pointer_cast<OXCameraFrameMetal>(frame)->setReady(true);
    }
    storage->registerPresentableTextureForFrameId(1);
    ovrix::apple::MetalCameraFrameRenderer renderer(context);
    renderer.setDataSource(
        std::make_unique<ovrix::apple::MetalCameraFrameRendererDataSource>(storage, parameters.camera, parameters.runtime));
    // A null label, since no driver library takes part.
    timeWarm(state, nullptr, [&] { renderer.render(1, false); });
    renderer.disconnect();
}
BENCHMARK(BM_MetalEncodeFromStorage)->Unit(benchmark::kNanosecond);

}  // namespace camera_frame_renderer_bench
