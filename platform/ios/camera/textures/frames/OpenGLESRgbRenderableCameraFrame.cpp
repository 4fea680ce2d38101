#include "platform/ios/camera/textures/frames/OpenGLESRgbRenderableCameraFrame.h"

#include "platform/compat/egl/GlesApi.h"
#include "platform/ios/camera/textures/frames/OpenGLESRgbFrameShaderSourceObject.h"

#include <stdexcept>

namespace ovrix::universal_sdk {

OpenGLESRgbRenderableCameraFrame::OpenGLESRgbRenderableCameraFrame(ovrix::sdk::Size<int> frameSize, bool alpha)
    : OpenGLESRenderableCameraFrame(frameSize),
      _format(alpha ? GL_RGBA : GL_RGB),
      _texture(createTexture(_format, width(), height(), _format)) {}

OpenGLESRgbRenderableCameraFrame::~OpenGLESRgbRenderableCameraFrame() {
    deleteTexture(_texture);
}

const OpenGLESFrameShaderSourceObject* OpenGLESRgbRenderableCameraFrame::getFrameShaderSourceObject() const {
    static const OpenGLESRgbFrameShaderSourceObject source;
    return &source;
}

void OpenGLESRgbRenderableCameraFrame::updateFrameData(const std::vector<ovrix::sdk::CameraFramePlane>& planes) {
    const std::uint64_t bytes = bytesOf(static_cast<std::int64_t>(width()) * (_format == GL_RGBA ? 4 : 3), height());
    if (planes.empty() || !holds(planes[0], bytes)) {
        throw std::out_of_range(planeMissingText("RGB camera frame", planes, 0, bytes));
    }
    ovrix::compat::gles().glActiveTexture(GL_TEXTURE0);
    replaceTexture(_texture, width(), height(), _format, planes[0].getData());
    setUpdated(true);
}

void OpenGLESRgbRenderableCameraFrame::bind(unsigned) {
    bindTexture(0, _texture);
    setUpdated(false);
}

}  // namespace ovrix::universal_sdk
