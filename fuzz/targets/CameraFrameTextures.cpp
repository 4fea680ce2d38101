// Camera frames on the GPU roads. The input describes a managed camera frame (colour space,
// size, planes with their strides and byte counts over real buffers of exactly those sizes,
// filled from the rest of the input) and a sample of the OpenGL ES capture upload (a pixel
// buffer's size and up to two plane shapes, and how many times it arrives).
//
// - The Metal converter (over the stand-in device) makes a frame or refuses it: a frame it hands
//   out is ready, was not refused by the plane checks, and holds in its textures the samples the
//   shared plane layout reads (two-plane YUV: luma and chroma at every pixel; RGB: every pixel).
// - The OpenGL ES converter and the three-plane frame: a frame handed out is ready and was not
//   refused by the plane checks, and no upload leaves an OpenGL ES error. Where Mesa's EGL gives a
//   context (made once for the process) the uploads are real and a two-plane frame's textures
//   hold the layout's samples; elsewhere OpenGL ES answers nothing and only the checks run.
// - The capture upload (with a context): however the sample's planes fail, every texture goes
//   back to the cache (none live or released-but-unflushed afterwards, at most one luma and one
//   chroma made).
//
// The replay's peak-memory limit catches a frame that allocates before its planes are checked.
#include "common/camera/CameraFrame.h"
#include "common/camera/CameraFramePlaneLayout.h"
#include "common/camera/ColorCameraFrameMetadata.h"
#include "common/camera/ManagedCameraFrame.h"
#include "fuzz/support/FuzzBytes.h"
#include "fuzz/support/FuzzPlanes.h"
#include "fuzz/support/Oracle.h"
#include "platform/compat/corevideo/CVOpenGLESTextureCache.h"
#include "platform/compat/corevideo/CVPixelBuffer.h"
#include "platform/compat/eagl/EAGL.h"
#include "platform/compat/egl/GlesApi.h"
#include "platform/compat/metal/Metal.h"
#include "platform/ios/camera/textures/MetalManagedCameraFrameConverter.h"
#include "platform/ios/camera/textures/OXCaptureDataOutputHandlerOpenGLES.h"
#include "platform/ios/camera/textures/OpenGLESManagedCameraFrameConverter.h"
#include "platform/ios/camera/textures/frames/CameraFramePlaneChecks.h"
#include "platform/ios/camera/textures/frames/MetalRgbRenderableCameraFrame.h"
#include "platform/ios/camera/textures/frames/MetalYuvNv21RenderableCameraFrame.h"
#include "platform/ios/camera/textures/frames/OpenGLESYuv888RenderableCameraFrame.h"

#include <climits>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

namespace {

using namespace ovrix;
using common_code::CameraFramePlaneLayout;
using sdk::ColorSpace;
using universal_sdk::CameraFramePlaneChecks;

void check(bool holds, const char* what) {
    if (!holds) {
        fuzz::oracleFailed("camera frame textures", what);
    }
}

// The context of the OpenGL ES roads, current on the fuzzing thread; none without Mesa's EGL.
std::shared_ptr<EAGLContext>* glesContext = nullptr;

// Mostly small sides, sometimes the edges: none, negative, odd, the largest texture of most
// devices and one beyond it, and beyond any.
int takeSide(fuzz::FuzzBytes& input) {
    static const int kEdges[] = {0, -2, 1, 7, 16384, 16385, 65536, INT_MAX};
    const auto choice = input.take<std::uint8_t>();
    if (choice < 16) {
        return kEdges[choice % (sizeof(kEdges) / sizeof(kEdges[0]))];
    }
    return static_cast<int>(input.takeInRange(1, 96));
}

// A managed frame as the camera service hands it on (its planes deep-copied).
sdk::ManagedCameraFrame managedFrame(ColorSpace colorSpace, sdk::Size<int> size,
                                     const std::vector<sdk::CameraFramePlane>& planes) {
    sdk::ManagedCameraFrame frame(sdk::CameraFrame(
        1, 0, sdk::ColorCameraFrameMetadata(60.0f, size, sdk::CameraPosition::Back, colorSpace, 0), planes));
    frame.addRequestor();
    frame.lockForCopy();
    frame.copyIfNeeded();
    frame.unlockAfterCopy();
    return frame;
}

// The texels of a Metal texture, row after row.
std::vector<std::uint8_t> texelsOf(const MTLTexture& texture) {
    const unsigned long rowBytes = texture.width() * MTLPixelFormatBytesPerPixel(texture.pixelFormat());
    std::vector<std::uint8_t> texels(rowBytes * texture.height());
    texture.getBytes(texels.data(), rowBytes, MTLRegionMake2D(0, 0, texture.width(), texture.height()), 0);
    return texels;
}

// Whether `texels` (rows of `samples` samples of `sampleBytes`, `channels` bytes a texel) hold
// every sample `layout` reads, in its first `sampleBytes` bytes of each texel.
bool holdsSamples(const std::vector<std::uint8_t>& texels, const CameraFramePlaneLayout& layout,
                  const CameraFramePlaneLayout::Shape& shape, std::uint64_t channels) {
    if (texels.size() != shape.rows * shape.samples * channels) {
        return false;
    }
    for (std::uint64_t y = 0; y < shape.rows; ++y) {
        for (std::uint64_t x = 0; x < shape.samples; ++x) {
            for (std::uint64_t b = 0; b < shape.sampleBytes; ++b) {
                if (texels[(y * shape.samples + x) * channels + b] != layout.row(y)[x * layout.sampleStride() + b]) {
                    return false;
                }
            }
        }
    }
    return true;
}

// The layouts tracking reads a two-plane frame through: plane 1 holds the chroma.
struct EngineNv21 {
    EngineNv21(const std::vector<sdk::CameraFramePlane>& planes, sdk::Size<int> size)
        : lumaShape(CameraFramePlaneLayout::shapeOf(ColorSpace::YuvNv21, 0, width(size), height(size))),
          chromaShape(CameraFramePlaneLayout::shapeOf(ColorSpace::YuvNv21, 1, width(size), height(size))),
          luma(planes[0], lumaShape),
          chroma(planes[1], chromaShape) {}
    static std::uint64_t width(sdk::Size<int> size) { return static_cast<std::uint64_t>(size.width); }
    static std::uint64_t height(sdk::Size<int> size) { return static_cast<std::uint64_t>(size.height); }

    CameraFramePlaneLayout::Shape lumaShape;
    CameraFramePlaneLayout::Shape chromaShape;
    CameraFramePlaneLayout luma;
    CameraFramePlaneLayout chroma;
};

void metalRoad(ColorSpace colorSpace, sdk::Size<int> size, const std::vector<sdk::CameraFramePlane>& planes) {
    apple::MetalManagedCameraFrameConverter converter(MTLCreateSystemDefaultDevice());
    sdk::ManagedCameraFrame frame = managedFrame(colorSpace, size, planes);
    const bool refused = !CameraFramePlaneChecks::refusal(colorSpace, size, frame.getRequestedData(), 0).empty();
    // Twice: the second fill goes into the frame the converter kept.
    for (int pass = 0; pass < 2; ++pass) {
        const auto renderable = converter.createRenderableCameraFrame(frame);
        const bool drawn = colorSpace == ColorSpace::Rgb || colorSpace == ColorSpace::Rgba ||
                           colorSpace == ColorSpace::YuvNv21;
        check(renderable == nullptr || (!refused && renderable->readyForUse() && renderable->getFrameSize() == size),
              "a Metal frame handed out was refused by the checks, or is not ready");
        check(renderable != nullptr || refused || !drawn, "a Metal frame the checks take was not made");
        if (!renderable) {
            continue;
        }
        const std::vector<sdk::CameraFramePlane>& copied = frame.getRequestedData();
        if (colorSpace == ColorSpace::YuvNv21 && copied.size() == 2) {
            const auto& nv21 = static_cast<const apple::MetalYuvNv21RenderableCameraFrame&>(*renderable);
            const EngineNv21 engine(copied, size);
            check(holdsSamples(texelsOf(*nv21.lumaTexture()), engine.luma, engine.lumaShape, 1),
                  "the Metal luma texture differs from what tracking reads");
            check(holdsSamples(texelsOf(*nv21.chromaTexture()), engine.chroma, engine.chromaShape, 2),
                  "the Metal chroma texture differs from what tracking reads");
        } else if (colorSpace == ColorSpace::Rgb || colorSpace == ColorSpace::Rgba) {
            const auto& rgb = static_cast<const apple::MetalRgbRenderableCameraFrame&>(*renderable);
            const CameraFramePlaneLayout::Shape shape =
                CameraFramePlaneLayout::shapeOf(colorSpace, 0, EngineNv21::width(size), EngineNv21::height(size));
            check(holdsSamples(texelsOf(*rgb.texture()), CameraFramePlaneLayout(copied[0], shape), shape, 4),
                  "the Metal RGB texture differs from the plane's pixels");
        }
    }
}

// The texels of the texture bound on `unit` (`size`, read as RGBA through a framebuffer), the
// first `channels` bytes of each.
std::vector<std::uint8_t> glesTexels(unsigned unit, sdk::Size<int> size, std::uint64_t channels) {
    const compat::GlesApi& gl = compat::gles();
    GLint name = 0;
    gl.glActiveTexture(GL_TEXTURE0 + unit);
    gl.glGetIntegerv(GL_TEXTURE_BINDING_2D, &name);
    GLuint framebuffer = 0;
    gl.glGenFramebuffers(1, &framebuffer);
    gl.glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    gl.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, static_cast<GLuint>(name), 0);
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(size.width) * static_cast<std::size_t>(size.height) * 4);
    gl.glReadPixels(0, 0, size.width, size.height, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    gl.glBindFramebuffer(GL_FRAMEBUFFER, 0);
    gl.glDeleteFramebuffers(1, &framebuffer);
    std::vector<std::uint8_t> texels;
    for (std::size_t i = 0; i < rgba.size(); i += 4) {
        texels.insert(texels.end(), rgba.begin() + static_cast<std::ptrdiff_t>(i),
                      rgba.begin() + static_cast<std::ptrdiff_t>(i + channels));
    }
    return texels;
}

void glesRoad(ColorSpace colorSpace, sdk::Size<int> size, const std::vector<sdk::CameraFramePlane>& planes) {
    const compat::GlesApi& gl = compat::gles();
    ios::OpenGLESManagedCameraFrameConverter converter(sdk::OpenGLESRenderingAPI::OpenGLES3);
    sdk::ManagedCameraFrame frame = managedFrame(colorSpace, size, planes);
    const int largest = universal_sdk::OpenGLESRenderableCameraFrame::largestTextureSide();
    const bool refused = !CameraFramePlaneChecks::refusal(colorSpace, size, frame.getRequestedData(), largest).empty();
    const auto renderable = converter.createRenderableCameraFrame(frame);
    check(gl.glGetError() == GL_NO_ERROR, "the OpenGL ES converter left an error");
    check(renderable == nullptr || (!refused && renderable->readyForUse()),
          "an OpenGL ES frame handed out was refused by the checks, or is not ready");
    const std::vector<sdk::CameraFramePlane>& copied = frame.getRequestedData();
    // Two-plane frames small enough to read back cheaply, where there is something to read.
    if (glesContext != nullptr && renderable && colorSpace == ColorSpace::YuvNv21 && copied.size() == 2 &&
        static_cast<std::int64_t>(size.width) * size.height <= 4096) {
        static_cast<universal_sdk::OpenGLESRenderableCameraFrame&>(*renderable).bind(0);
        const EngineNv21 engine(copied, size);
        check(holdsSamples(glesTexels(0, size, 1), engine.luma, engine.lumaShape, 1),
              "the OpenGL ES luma texture differs from what tracking reads");
        check(holdsSamples(glesTexels(1, CameraFramePlaneChecks::chromaSizeOf(size), 2), engine.chroma,
                           engine.chromaShape, 2),
              "the OpenGL ES chroma texture differs from what tracking reads");
    }

    universal_sdk::OpenGLESYuv888RenderableCameraFrame threePlane(size, {GL_R8, GL_RED, GL_R8, GL_RED, GL_R8, GL_RED});
    try {
        threePlane.updateFrameData(planes);
    } catch (const std::out_of_range&) {
        check(!threePlane.readyForUse(), "a refused three-plane frame is ready");
    }
    check(gl.glGetError() == GL_NO_ERROR, "a three-plane upload left an error");
}

// Answers the capture handler's questions: the fuzzer's context, and a block that checks what
// it is handed.
class CaptureOwner : public OXCaptureDataOutputHandlerOpenGLESDelegate {
public:
    std::shared_ptr<EAGLContext> eaglContextForCaptureDataOutputHandler(OXCaptureDataOutputHandler*) override {
        return *glesContext;
    }
    OXCaptureDataOutputHandlerOpenGLESBlock openGLESCaptureDataOutputHandlerForCaptureDataOutputHandler(
        OXCaptureDataOutputHandler*) override {
        return [](std::int64_t, const CVOpenGLESTextureRef& luma, const CVOpenGLESTextureRef& chroma) {
            check(CVOpenGLESTextureGetName(luma) != 0 && CVOpenGLESTextureGetName(chroma) != 0,
                  "the capture block was handed a texture without a name");
        };
    }
};

// A pixel buffer of up to 1024 x 768 with planes of any shape up to that, arriving up to 200
// times.
void captureRoad(fuzz::FuzzBytes& input) {
    const auto width = static_cast<std::size_t>(input.takeInRange(0, 1024));
    const auto height = static_cast<std::size_t>(input.takeInRange(0, 768));
    const auto planeCount = static_cast<std::size_t>(input.takeInRange(0, 2));
    std::vector<compat::PixelBufferPlaneShape> shapes(planeCount);
    for (compat::PixelBufferPlaneShape& shape : shapes) {
        shape.width = static_cast<std::size_t>(input.takeInRange(0, 1024));
        shape.height = static_cast<std::size_t>(input.takeInRange(0, 768));
        shape.bytesPerRow = static_cast<std::size_t>(input.takeInRange(0, 2100));
    }
    const auto samples = static_cast<int>(input.takeInRange(1, 200));
    const CVPixelBufferRef buffer =
        compat::makePixelBuffer(kCVPixelFormatType_420YpCbCr8BiPlanarFullRange, width, height, shapes);
    if (!buffer || CVPixelBufferLockBaseAddress(buffer, kCVPixelBufferLock_ReadOnly) != kCVReturnSuccess) {
        return;
    }
    const auto owner = std::make_shared<CaptureOwner>();
    const std::shared_ptr<OXCaptureDataOutputHandlerOpenGLES> handler =
        OXCaptureDataOutputHandlerOpenGLES::initWithDelegate(owner);
    handler->setupDataOutputTextureCache();
    for (int sample = 0; sample < samples; ++sample) {
        handler->processImageBuffer(buffer, sample);
    }
    CVPixelBufferUnlockBaseAddress(buffer, kCVPixelBufferLock_ReadOnly);
    const compat::TextureCacheNames names = compat::textureCacheNames(handler->textureCache());
    check(names.live == 0 && names.released == 0, "a capture sample kept a texture");
    check(names.generated <= 2, "capture samples made more textures than one luma and one chroma");
    handler->destroyDataOutputTextureCache();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::shared_ptr<EAGLContext> context = EAGLContext::initWithAPI(kEAGLRenderingAPIOpenGLES3);
    if (context && EAGLContext::setCurrentContext(context)) {
        // Kept for the process: making a context costs far more than an input.
        glesContext = new std::shared_ptr<EAGLContext>(std::move(context));
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::FuzzBytes input(data, size);
    const auto colorSpace = static_cast<ColorSpace>(input.takeInRange(0, 7));
    const sdk::Size<int> frameSize{takeSide(input), takeSide(input)};
    const auto planeCount = static_cast<std::size_t>(input.takeInRange(0, 3));
    std::vector<std::vector<std::uint8_t>> buffers(planeCount);
    std::vector<std::pair<int, int>> strides(planeCount);
    for (std::size_t i = 0; i < planeCount; ++i) {
        buffers[i].resize(static_cast<std::size_t>(input.takeInRange(0, 1 << 18)));
        strides[i] = {static_cast<int>(input.takeInRange(-2, 9)), static_cast<int>(input.takeInRange(-2, 1200))};
    }
    // The capture sample's description takes a fixed number of bytes, so that the rest fills the
    // frame's planes whatever it holds.
    if (input.take<std::uint8_t>() % 2 == 1) {
        const std::vector<std::uint8_t> description = input.takeBytes(40);
        if (glesContext != nullptr) {
            fuzz::FuzzBytes sample(description.data(), description.size());
            captureRoad(sample);
        }
    }
    const std::vector<sdk::CameraFramePlane> planes = fuzz::filledPlanes(buffers, strides, input.rest());

    metalRoad(colorSpace, frameSize, planes);
    glesRoad(colorSpace, frameSize, planes);
    return 0;
}
