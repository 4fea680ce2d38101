#include "platform/ios/camera/textures/frames/OpenGLESYuvNv21RenderableCameraFrame.h"

#include "platform/compat/egl/GlesApi.h"
#include "platform/ios/camera/textures/frames/OpenGLESYuvNv21FrameShaderSourceObject.h"

namespace ovrix::universal_sdk {

OpenGLESYuvNv21RenderableCameraFrame::OpenGLESYuvNv21RenderableCameraFrame(ovrix::sdk::Size<int> frameSize,
                                                                           OpenGLESYuvNv21CameraFrameFormat format)
    : OpenGLESRenderableCameraFrame(frameSize),
      _format(format),
      _lumaTexture(createTexture(format.lumaInternalFormat, width(), height(), format.lumaFormat)),
      _chromaTexture(createTexture(format.chromaInternalFormat, width() / 2, height() / 2, format.chromaFormat)) {}

OpenGLESYuvNv21RenderableCameraFrame::~OpenGLESYuvNv21RenderableCameraFrame() {
    deleteTexture(_lumaTexture);
    deleteTexture(_chromaTexture);
}

const OpenGLESFrameShaderSourceObject* OpenGLESYuvNv21RenderableCameraFrame::getFrameShaderSourceObject() const {
    static const OpenGLESYuvNv21FrameShaderSourceObject source;
    return &source;
}

void OpenGLESYuvNv21RenderableCameraFrame::updateFrameData(const std::vector<ovrix::sdk::CameraFramePlane>& planes) {
    if (planes.empty() || planes.size() > 2) {
        return;
    }
    const std::uint64_t lumaBytes = bytesOf(width(), height());
    const std::uint64_t chromaBytes = bytesOf(static_cast<std::int64_t>(width() / 2) * 2, height() / 2);
    const void* chroma = nullptr;
    if (planes.size() == 2) {
        if (!holds(planes[0], lumaBytes) || !holds(planes[1], chromaBytes)) {
            return;
        }
        chroma = planes[1].getData();
    } else {
        if (!holds(planes[0], lumaBytes + chromaBytes)) {
            return;
        }
        chroma = static_cast<const unsigned char*>(planes[0].getData()) + lumaBytes;
    }
    ovrix::compat::gles().glActiveTexture(GL_TEXTURE0);
    replaceTexture(_lumaTexture, width(), height(), _format.lumaFormat, planes[0].getData());
    replaceTexture(_chromaTexture, width() / 2, height() / 2, _format.chromaFormat, chroma);
    setUpdated(true);
}

void OpenGLESYuvNv21RenderableCameraFrame::bind(unsigned) {
    bindTexture(0, _lumaTexture);
    bindTexture(1, _chromaTexture);
    setUpdated(false);
}

}  // namespace ovrix::universal_sdk
