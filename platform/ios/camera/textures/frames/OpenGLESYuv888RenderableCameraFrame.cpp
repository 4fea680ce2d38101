/*
 * Keeps a three-plane YUV 4:2:0 image whose planes retain their row padding and chroma pixel
 * stride, uploading each plane's bytes unchanged into a texture that is one row stride wide.
 * updateFrameData checks the plane count, the strides and the sizes. It then takes each plane's
 * own bytes or a zero-padded copy (uploadSource), records the strides and gives all three textures
 * new storage. bind attaches the textures to units 0 to 2 and passes the frame width and the
 * recorded strides to the program, whose shader uses them to find each pixel's samples.
 */
#include "platform/ios/camera/textures/frames/OpenGLESYuv888RenderableCameraFrame.h"

#include "platform/compat/egl/GlesApi.h"
#include "platform/ios/camera/textures/frames/CameraFramePlaneChecks.h"
#include "platform/ios/camera/textures/frames/OpenGLESYuv888FrameShaderSourceObject.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace ovrix::universal_sdk {

using ovrix::compat::gles;

namespace {

// The bytes from a plane's first sample through the last one the shader reads: `rows` rows at
// `rowStride`, the last holding `samples` samples at `pixelStride`; 0 for an empty plane.
std::uint64_t yuv888SampledBytes(std::int64_t rows, std::int64_t samples, std::int64_t rowStride,
                                 std::int64_t pixelStride) {
    // With no rows or no samples nothing is read, and the formula below could go negative.
    if (rows <= 0 || samples <= 0) {
        return 0;
    }
    // Example: 240 chroma rows of 320 samples at row stride 640 and pixel stride 2 give 239*640 +
    // 319*2 + 1 = 153599 bytes; the padding after the last sample is not counted.
    return static_cast<std::uint64_t>((rows - 1) * rowStride + (samples - 1) * pixelStride + 1);
}

}  // namespace

// Texture sizes are set only at each update, because the row strides that fix their widths arrive
// with the planes.
OpenGLESYuv888RenderableCameraFrame::OpenGLESYuv888RenderableCameraFrame(ovrix::sdk::Size<int> frameSize,
                                                                         OpenGLESYuv888CameraFrameFormat format)
    : OpenGLESRenderableCameraFrame(frameSize),
      _format(format),
      _yTexture(createTexture()),
      _uTexture(createTexture()),
      _vTexture(createTexture()) {}

OpenGLESYuv888RenderableCameraFrame::~OpenGLESYuv888RenderableCameraFrame() {
    deleteTexture(_yTexture);
    deleteTexture(_uTexture);
    deleteTexture(_vTexture);
}

const OpenGLESFrameShaderSourceObject* OpenGLESYuv888RenderableCameraFrame::getFrameShaderSourceObject() const {
    static const OpenGLESYuv888FrameShaderSourceObject source;
    return &source;
}

void OpenGLESYuv888RenderableCameraFrame::updateFrameData(const std::vector<ovrix::sdk::CameraFramePlane>& planes) {
    const char* const frame = "three-plane YUV camera frame";
    // Planes after the third are ignored.
    if (planes.size() < 3) {
        throw std::out_of_range(std::string(frame) + ": needs three planes (Y, U and V), but " +
                                std::to_string(planes.size()) + " were given");
    }
    const int luminanceRowStride = planes[0].getRowStride();
    const int chromaRowStride = planes[1].getRowStride();
    const int chromaPixelStride = planes[1].getPixelStride();
    // Halves round down: a 641 x 481 frame reads 320 chroma samples in each of 240 rows.
    const int chromaWidth = width() / 2;
    const int chromaHeight = height() / 2;
    if (luminanceRowStride <= 0 || chromaRowStride <= 0 || chromaPixelStride <= 0) {
        throw std::out_of_range(std::string(frame) + ": strides must be positive, but the luma row stride is " +
                                std::to_string(luminanceRowStride) + ", the chroma row stride " +
                                std::to_string(chromaRowStride) + " and the chroma pixel stride " +
                                std::to_string(chromaPixelStride));
    }
    // Bytes one row needs: width 640 gives 640 for luma, and 320 chroma samples at pixel stride 2
    // give 319*2 + 1 = 639, so a chroma row stride of 640 passes.
    const std::uint64_t lumaRow = yuv888SampledBytes(1, width(), 0, 1);
    const std::uint64_t chromaRow = yuv888SampledBytes(1, chromaWidth, 0, chromaPixelStride);
    if (static_cast<std::uint64_t>(luminanceRowStride) < lumaRow ||
        static_cast<std::uint64_t>(chromaRowStride) < chromaRow) {
        throw std::out_of_range(std::string(frame) + ": a row of " + std::to_string(width()) + " luma samples needs " +
                                std::to_string(lumaRow) + " bytes and one of " + std::to_string(chromaWidth) +
                                " chroma samples " + std::to_string(chromaRow) + ", but the row strides are " +
                                std::to_string(luminanceRowStride) + " and " + std::to_string(chromaRowStride));
    }
    // Wider rows than a texture can be do not fit: refused before anything is copied for them.
    const int maxTextureSize = largestTextureSide();
    // A largest side of 0 or less skips this width check.
    if (maxTextureSize > 0 && std::max(luminanceRowStride, chromaRowStride) > maxTextureSize) {
        throw std::out_of_range(std::string(frame) + ": row strides " + std::to_string(luminanceRowStride) + " and " +
                                std::to_string(chromaRowStride) + " exceed the largest texture width, " +
                                std::to_string(maxTextureSize));
    }
    // So do an empty frame and more rows than a texture can have.
    if (!CameraFramePlaneChecks::sidesFit(width(), height(), maxTextureSize) ||
        !CameraFramePlaneChecks::sidesFit(chromaRowStride, chromaHeight, maxTextureSize)) {
        throw std::out_of_range(std::string(frame) + ": " + std::to_string(width()) + " x " +
                                std::to_string(height()) + " pixels need textures of sides from 1 to " +
                                std::to_string(maxTextureSize));
    }
    // These are the bytes the shader samples, which each plane must hold; a plane may end there,
    // short of its last row's padding.
    const std::uint64_t lumaSampled = yuv888SampledBytes(height(), width(), luminanceRowStride, 1);
    const std::uint64_t chromaSampled = yuv888SampledBytes(chromaHeight, chromaWidth, chromaRowStride, chromaPixelStride);
    for (std::size_t index = 0; index < 3; ++index) {
        const std::uint64_t sampled = index == 0 ? lumaSampled : chromaSampled;
        if (!holds(planes[index], sampled)) {
            throw std::out_of_range(planeMissingText(frame, planes, index, sampled));
        }
    }
    // Full uploads, each row stride times its rows: 307200 and 153600 for 640 x 480 with strides
    // of 640. A 153599-byte interleaved chroma plane is therefore read through a padded copy.
    const std::uint64_t lumaBytes = bytesOf(luminanceRowStride, height());
    const std::uint64_t chromaBytes = bytesOf(chromaRowStride, chromaHeight);
    const void* y = uploadSource(planes[0], lumaBytes, _paddedY);
    const void* u = uploadSource(planes[1], chromaBytes, _paddedU);
    const void* v = uploadSource(planes[2], chromaBytes, _paddedV);
    // The strides are stored only after every check has passed, so a refused update leaves bind
    // describing the textures as they were.
    _luminanceRowStride = luminanceRowStride;
    _chromaRowStride = chromaRowStride;
    _chromaPixelStride = chromaPixelStride;
    forgetErrors();
    gles().glActiveTexture(GL_TEXTURE0);
    // Storage is specified anew each time because the texture width follows the row stride, which
    // can change between updates.
    specifyTexture(_yTexture, _format.yInternalFormat, luminanceRowStride, height(), _format.yFormat, y);
    specifyTexture(_uTexture, _format.uInternalFormat, chromaRowStride, chromaHeight, _format.uFormat, u);
    specifyTexture(_vTexture, _format.vInternalFormat, chromaRowStride, chromaHeight, _format.vFormat, v);
    setUpdated(!uploadsFailed());
}

const void* OpenGLESYuv888RenderableCameraFrame::uploadSource(const ovrix::sdk::CameraFramePlane& plane,
                                                              std::uint64_t uploadBytes,
                                                              std::vector<unsigned char>& padded) {
    // A plane that holds the whole upload is read in place, without a copy.
    if (holds(plane, uploadBytes)) {
        return plane.getData();
    }
    // Grows to the largest upload seen and stays: a frame refilled at one size copies in place.
    if (padded.size() < uploadBytes) {
        padded.resize(uploadBytes);
    }
    // A null data pointer counts as holding nothing, so the copy is all zeros.
    const std::size_t held = plane.getData() != nullptr ? plane.getDataSize() : 0;
    if (held > 0) {
        std::memcpy(padded.data(), plane.getData(), held);
    }
    // Bytes from the end of the plane's data up to the upload size are zeroed, for example the one
    // missing byte of a 153599-byte chroma plane.
    std::fill(padded.begin() + static_cast<std::ptrdiff_t>(held),
              padded.begin() + static_cast<std::ptrdiff_t>(uploadBytes), static_cast<unsigned char>(0));
    return padded.data();
}

void OpenGLESYuv888RenderableCameraFrame::bind(unsigned program) {
    bindTexture(0, _yTexture);
    bindTexture(1, _uTexture);
    bindTexture(2, _vTexture);
    const ovrix::compat::GlesApi& gl = gles();
    // Uniform locations are looked up on every bind, so any program given is served. Until an
    // update passes its checks, the strides sent are 0.
    gl.glUniform1f(gl.glGetUniformLocation(program, "frameWidth"), static_cast<float>(width()));
    gl.glUniform1f(gl.glGetUniformLocation(program, "luminanceRowStride"), static_cast<float>(_luminanceRowStride));
    gl.glUniform1f(gl.glGetUniformLocation(program, "chromaPixelStride"), static_cast<float>(_chromaPixelStride));
    gl.glUniform1f(gl.glGetUniformLocation(program, "chromaRowStride"), static_cast<float>(_chromaRowStride));
}

}  // namespace ovrix::universal_sdk
