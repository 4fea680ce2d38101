// The managed-frame converters facing frames their planes cannot fill: refused before any texture
// or buffer is made and never kept (Metal, over a device that counts what it is asked for), not
// handed out to be drawn when no texture can take their sides (OpenGL ES on Mesa), and a new
// frame whose fill failed not kept either.
#include "common/camera/CameraFrame.h"
#include "common/camera/ColorCameraFrameMetadata.h"
#include "common/camera/ManagedCameraFrame.h"
#include "platform/compat/egl/GlesApi.h"
#include "platform/compat/metal/Metal.h"
#include "platform/ios/camera/textures/MetalManagedCameraFrameConverter.h"
#include "platform/ios/camera/textures/OpenGLESManagedCameraFrameConverter.h"
#include "tests/platform/ios/support/GlesContextFixture.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace managed_converter_test {

using ovrix::sdk::CameraFramePlane;
using ovrix::sdk::ColorSpace;
using ovrix::sdk::ManagedCameraFrame;
using ovrix::sdk::Size;
using Bytes = std::vector<unsigned char>;

// A device that counts the textures and buffers it is asked for and the bytes they would take,
// makes those of at most 64 MB (a larger one it cannot make, as a device short of memory) and
// keeps an eye on the ones it made; with `texturesRefused` it makes no texture at all.
class CountingDevice : public MTLDevice {
public:
    static constexpr unsigned long kLargest = 64ul << 20;

    std::shared_ptr<MTLCommandQueue> newCommandQueue() override {
        return MTLCreateSystemDefaultDevice()->newCommandQueue();
    }
    std::shared_ptr<MTLTexture> newTextureWithDescriptor(const MTLTextureDescriptor& descriptor) override {
        const unsigned long bytes = descriptor.width * descriptor.height * MTLPixelFormatBytesPerPixel(descriptor.pixelFormat);
        ++requests;
        requestedBytes += bytes;
        if (texturesRefused || bytes > kLargest) {
            return nullptr;
        }
        std::shared_ptr<MTLTexture> texture = MTLDevice::newTextureWithDescriptor(descriptor);
        textures.push_back(texture);
        return texture;
    }
    std::shared_ptr<MTLBuffer> newBufferWithLength(unsigned long length, MTLResourceOptions options) override {
        ++requests;
        requestedBytes += length;
        if (length > kLargest) {
            return nullptr;
        }
        std::shared_ptr<MTLBuffer> buffer = MTLDevice::newBufferWithLength(length, options);
        buffers.push_back(buffer);
        return buffer;
    }
    // Textures and buffers of this device somebody still holds.
    std::size_t alive() const {
        std::size_t count = 0;
        for (const auto& texture : textures) {
            count += texture.expired() ? 0 : 1;
        }
        for (const auto& buffer : buffers) {
            count += buffer.expired() ? 0 : 1;
        }
        return count;
    }

    bool texturesRefused = false;
    int requests = 0;
    unsigned long long requestedBytes = 0;
    std::vector<std::weak_ptr<MTLTexture>> textures;
    std::vector<std::weak_ptr<MTLBuffer>> buffers;
};

// A managed frame over `planes` as the camera service hands it on (its planes deep-copied).
ManagedCameraFrame managedFrame(ColorSpace colorSpace, Size<int> size, const std::vector<CameraFramePlane>& planes) {
    ManagedCameraFrame frame(ovrix::sdk::CameraFrame(
        1, 0, ovrix::sdk::ColorCameraFrameMetadata(60.0f, size, ovrix::sdk::CameraPosition::Back, colorSpace, 0),
        planes));
    frame.addRequestor();
    frame.lockForCopy();
    frame.copyIfNeeded();
    frame.unlockAfterCopy();
    return frame;
}

CameraFramePlane planeOver(const Bytes& bytes) {
    return CameraFramePlane(bytes.data(), static_cast<unsigned>(bytes.size()), -1, -1);
}

TEST(MetalManagedCameraFrameConverter, FramesTheirPlanesCannotFillAreRefusedBeforeAnyTextureAndNotKept) {
    const Bytes kilobyte(1024, 128);
    const Bytes lumaOf64x48(64 * 48, 128);
    const Bytes chromaOf64x48ButOne(32 * 24 * 2 - 1, 128);
    struct Case {
        const char* name;
        ColorSpace colorSpace;
        Size<int> size;
        std::vector<CameraFramePlane> planes;
    };
    const Case cases[] = {
        {"16384 x 16384 RGB without planes", ColorSpace::Rgb, {16384, 16384}, {}},
        {"16384 x 16384 RGBA over a kilobyte", ColorSpace::Rgba, {16384, 16384}, {planeOver(kilobyte)}},
        {"16384 x 16384 NV21 without planes", ColorSpace::YuvNv21, {16384, 16384}, {}},
        {"16384 x 16384 NV21 over a kilobyte each", ColorSpace::YuvNv21, {16384, 16384},
         {planeOver(kilobyte), planeOver(kilobyte)}},
        {"64 x 48 NV21 a chroma byte short", ColorSpace::YuvNv21, {64, 48},
         {planeOver(lumaOf64x48), planeOver(chromaOf64x48ButOne)}},
        {"RGB of no width", ColorSpace::Rgb, {0, 48}, {planeOver(kilobyte)}},
        {"NV21 of height -2", ColorSpace::YuvNv21, {64, -2}, {planeOver(kilobyte), planeOver(kilobyte)}},
    };
    const auto device = std::make_shared<CountingDevice>();
    ovrix::apple::MetalManagedCameraFrameConverter converter(device);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ManagedCameraFrame frame = managedFrame(c.colorSpace, c.size, c.planes);
        long long peak = 0;
        {
            const ovrix::test::AllocationCounter heap;
            EXPECT_EQ(converter.createRenderableCameraFrame(frame), nullptr);
            peak = heap.peakBytes();
        }
        EXPECT_LT(peak, 64ll << 20);
        EXPECT_EQ(device->requests, 0) << device->requestedBytes << " bytes of textures and buffers asked for";
        EXPECT_EQ(device->alive(), 0u) << "the converter keeps nothing of a refused frame";
    }

    // A frame its planes fill still converts, its two textures kept for the next.
    const Bytes luma(64 * 48, 128);
    const Bytes chroma(32 * 24 * 2, 100);
    ManagedCameraFrame good = managedFrame(ColorSpace::YuvNv21, {64, 48}, {planeOver(luma), planeOver(chroma)});
    const auto renderable = converter.createRenderableCameraFrame(good);
    ASSERT_NE(renderable, nullptr);
    EXPECT_TRUE(renderable->readyForUse());
    EXPECT_EQ(device->alive(), 2u);
}

// A device that makes buffers but no textures: the RGB frame it gives has its staging buffer but
// no texture, stays not updated, and goes (with its buffer) instead of staying kept.
TEST(MetalManagedCameraFrameConverter, ANewFrameThatCouldNotBeFilledIsNotKept) {
    const auto device = std::make_shared<CountingDevice>();
    device->texturesRefused = true;
    ovrix::apple::MetalManagedCameraFrameConverter converter(device);
    const Bytes rgb(64 * 48 * 3, 200);
    ManagedCameraFrame frame = managedFrame(ColorSpace::Rgb, {64, 48}, {planeOver(rgb)});
    EXPECT_EQ(converter.createRenderableCameraFrame(frame), nullptr);
    EXPECT_EQ(device->buffers.size(), 1u) << "the frame was made";
    EXPECT_EQ(device->alive(), 0u) << "and let go";

    device->texturesRefused = false;
    const auto renderable = converter.createRenderableCameraFrame(frame);
    ASSERT_NE(renderable, nullptr);
    EXPECT_TRUE(renderable->readyForUse());
}

using OpenGLESManagedCameraFrameConverterTest = ovrix::test::GlesContextFixture;

// Sides no texture can have: the converter hands out no frame to draw, and leaves no OpenGL ES
// error behind.
TEST_F(OpenGLESManagedCameraFrameConverterTest, FramesWithSidesNoTextureCanHaveAreNotHandedOut) {
    GLint largest = 0;
    ovrix::compat::gles().glGetIntegerv(GL_MAX_TEXTURE_SIZE, &largest);
    ASSERT_GT(largest, 0);
    const Bytes bytes(static_cast<std::size_t>(largest + 1) * 2 * 4 + 64, 128);
    ovrix::ios::OpenGLESManagedCameraFrameConverter converter(ovrix::sdk::OpenGLESRenderingAPI::OpenGLES3);
    for (const ColorSpace colorSpace : {ColorSpace::Rgb, ColorSpace::Rgba, ColorSpace::YuvNv21, ColorSpace::YuvYv12}) {
        for (const Size<int> size : {Size<int>{0, 4}, Size<int>{4, 0}, Size<int>{-2, 4}, Size<int>{2, -2},
                                     Size<int>{2, largest + 1}}) {
            SCOPED_TRACE("colour space " + std::to_string(static_cast<int>(colorSpace)) + ", " +
                         std::to_string(size.width) + " x " + std::to_string(size.height));
            ManagedCameraFrame frame = managedFrame(colorSpace, size, {planeOver(bytes), planeOver(bytes)});
            EXPECT_EQ(converter.createRenderableCameraFrame(frame), nullptr);
            EXPECT_EQ(ovrix::compat::gles().glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        }
    }
    const Bytes rgb(4 * 4 * 3, 200);
    ManagedCameraFrame good = managedFrame(ColorSpace::Rgb, {4, 4}, {planeOver(rgb)});
    const auto renderable = converter.createRenderableCameraFrame(good);
    ASSERT_NE(renderable, nullptr);
    EXPECT_TRUE(renderable->readyForUse());
}

}  // namespace managed_converter_test
