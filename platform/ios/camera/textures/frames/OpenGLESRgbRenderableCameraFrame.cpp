/*
 * Keeps an RGB or RGBA camera image in one OpenGL ES texture and refills it from plane 0. Each
 * update checks the planes, finds the rows through the shared plane layout and uploads them with
 * unit 0 active. It then marks the frame updated unless OpenGL ES reported an upload failure.
 * Binding attaches the texture to unit 0 and clears that mark, so each update is drawn until the
 * next bind.
 */
#include "platform/ios/camera/textures/frames/OpenGLESRgbRenderableCameraFrame.h"

#include "platform/compat/egl/GlesApi.h"
#include "platform/ios/camera/textures/frames/CameraFramePlaneChecks.h"
#include "platform/ios/camera/textures/frames/OpenGLESRgbFrameShaderSourceObject.h"

#include <stdexcept>
#include <string>

namespace ovrix::universal_sdk {

// _format is declared before _texture, so it is already set when createTexture uses it as both the
// internal format and the format.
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
    using ovrix::sdk::ColorSpace;
    const ColorSpace colorSpace = _format == GL_RGBA ? ColorSpace::Rgba : ColorSpace::Rgb;
    // Every check runs before any upload, so a refused update throws with the texture unchanged.
    const std::string refused =
        CameraFramePlaneChecks::refusal(colorSpace, getFrameSize(), planes, largestTextureSide());
    if (!refused.empty()) {
        throw std::out_of_range(refused);
    }
    using Layout = common_code::CameraFramePlaneLayout;
    const Layout::Shape shape = Layout::shapeOf(colorSpace, 0, static_cast<std::uint64_t>(width()),
                                                static_cast<std::uint64_t>(height()));
    const CameraFrameTextureRows::Rows rows = _rows.rowsOf(Layout(planes[0], shape), shape, false);
    // Pending errors are cleared first, so uploadsFailed reflects only the upload that follows.
    forgetErrors();
    ovrix::compat::gles().glActiveTexture(GL_TEXTURE0);
    replaceTexture(_texture, width(), height(), _format, rows.data);
    setUpdated(!uploadsFailed());
}

void OpenGLESRgbRenderableCameraFrame::bind(unsigned) {
    bindTexture(0, _texture);
    setUpdated(false);
}

}  // namespace ovrix::universal_sdk
