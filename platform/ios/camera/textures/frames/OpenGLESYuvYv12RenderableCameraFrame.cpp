/*
 * Keeps a YV12 image in three one-channel textures, all allocated at construction: Y at full size,
 * U and V at half width and height. updateFrameData checks the single plane, uploads Y and then U
 * and V from their offsets in that plane with unit 0 active, and marks the frame updated unless an
 * upload failed. bind attaches the textures to units 0 to 2 and leaves the mark as it is.
 */
#include "platform/ios/camera/textures/frames/OpenGLESYuvYv12RenderableCameraFrame.h"

#include "platform/compat/egl/GlesApi.h"
#include "platform/ios/camera/textures/frames/CameraFramePlaneChecks.h"
#include "platform/ios/camera/textures/frames/OpenGLESYuvYv12FrameShaderSourceObject.h"

#include <stdexcept>
#include <string>

namespace ovrix::universal_sdk {

// Halves round down: 641 x 481 gives chroma textures of 320 x 240.
OpenGLESYuvYv12RenderableCameraFrame::OpenGLESYuvYv12RenderableCameraFrame(ovrix::sdk::Size<int> frameSize,
                                                                           OpenGLESYuvYv12CameraFrameFormat format)
    : OpenGLESRenderableCameraFrame(frameSize),
      _format(format),
      _yTexture(createTexture(format.yInternalFormat, width(), height(), format.yFormat)),
      _uTexture(createTexture(format.uInternalFormat, width() / 2, height() / 2, format.uFormat)),
      _vTexture(createTexture(format.vInternalFormat, width() / 2, height() / 2, format.vFormat)) {}

OpenGLESYuvYv12RenderableCameraFrame::~OpenGLESYuvYv12RenderableCameraFrame() {
    deleteTexture(_yTexture);
    deleteTexture(_uTexture);
    deleteTexture(_vTexture);
}

const OpenGLESFrameShaderSourceObject* OpenGLESYuvYv12RenderableCameraFrame::getFrameShaderSourceObject() const {
    static const OpenGLESYuvYv12FrameShaderSourceObject source;
    return &source;
}

void OpenGLESYuvYv12RenderableCameraFrame::updateFrameData(const std::vector<ovrix::sdk::CameraFramePlane>& planes) {
    const std::string refused =
        CameraFramePlaneChecks::refusal(ovrix::sdk::ColorSpace::YuvYv12, getFrameSize(), planes, largestTextureSide());
    // The refusal is checked before any data is read, so a refused update throws with the textures
    // unchanged.
    if (!refused.empty()) {
        throw std::out_of_range(refused);
    }
    // The plane holds Y, then V, then U, each chroma block a quarter the size of Y: for 640 x 480,
    // Y is 307200 bytes, V starts at 307200 and U at 384000.
    const std::uint64_t yBytes = bytesOf(width(), height());
    const std::uint64_t vOffset = yBytes;
    const std::uint64_t uOffset = yBytes + yBytes / 4;
    const auto* data = static_cast<const unsigned char*>(planes[0].getData());
    forgetErrors();
    ovrix::compat::gles().glActiveTexture(GL_TEXTURE0);
    replaceTexture(_yTexture, width(), height(), _format.yFormat, data);
    replaceTexture(_uTexture, width() / 2, height() / 2, _format.uFormat, data + uOffset);
    replaceTexture(_vTexture, width() / 2, height() / 2, _format.vFormat, data + vOffset);
    setUpdated(!uploadsFailed());
}

void OpenGLESYuvYv12RenderableCameraFrame::bind(unsigned) {
    bindTexture(0, _yTexture);
    bindTexture(1, _uTexture);
    bindTexture(2, _vTexture);
}

}  // namespace ovrix::universal_sdk
