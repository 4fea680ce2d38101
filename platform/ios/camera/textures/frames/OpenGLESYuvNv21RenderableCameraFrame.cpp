/*
 * Keeps a two-plane YUV 4:2:0 image in a full-size luma texture and a half-size chroma texture,
 * both allocated at construction. updateFrameData returns quietly on unusable sizes or planes.
 * Otherwise the shared layout finds both planes' rows, they are uploaded with unit 0 active, and
 * the frame is marked updated unless an upload failed. bind attaches the textures to units 0 and 1
 * and clears that mark.
 */
#include "platform/ios/camera/textures/frames/OpenGLESYuvNv21RenderableCameraFrame.h"

#include "platform/compat/egl/GlesApi.h"
#include "platform/ios/camera/textures/frames/CameraFramePlaneChecks.h"
#include "platform/ios/camera/textures/frames/OpenGLESYuvNv21FrameShaderSourceObject.h"

#include <optional>

namespace ovrix::universal_sdk {

// Chroma sides are the frame's halves rounded up: 641 x 481 gives 321 x 241.
OpenGLESYuvNv21RenderableCameraFrame::OpenGLESYuvNv21RenderableCameraFrame(ovrix::sdk::Size<int> frameSize,
                                                                           OpenGLESYuvNv21CameraFrameFormat format)
    : OpenGLESRenderableCameraFrame(frameSize),
      _format(format),
      _lumaTexture(createTexture(format.lumaInternalFormat, width(), height(), format.lumaFormat)),
      _chromaTexture(createTexture(format.chromaInternalFormat,
                                   CameraFramePlaneChecks::chromaSizeOf(frameSize).width,
                                   CameraFramePlaneChecks::chromaSizeOf(frameSize).height, format.chromaFormat)) {}

OpenGLESYuvNv21RenderableCameraFrame::~OpenGLESYuvNv21RenderableCameraFrame() {
    deleteTexture(_lumaTexture);
    deleteTexture(_chromaTexture);
}

const OpenGLESFrameShaderSourceObject* OpenGLESYuvNv21RenderableCameraFrame::getFrameShaderSourceObject() const {
    static const OpenGLESYuvNv21FrameShaderSourceObject source;
    return &source;
}

void OpenGLESYuvNv21RenderableCameraFrame::updateFrameData(const std::vector<ovrix::sdk::CameraFramePlane>& planes) {
    // The chroma texture is never larger than the luma one, and never empty beside it.
    if (!CameraFramePlaneChecks::sidesFit(width(), height(), largestTextureSide())) {
        // Returns without throwing, unlike the other frame types here, leaving the textures and
        // the updated mark as they were.
        return;
    }
    const ovrix::sdk::Size<int> chromaSize = CameraFramePlaneChecks::chromaSizeOf(getFrameSize());
    const std::optional<CameraFramePlaneChecks::TwoPlaneLayouts> layouts =
        CameraFramePlaneChecks::twoPlaneLayoutsOf(getFrameSize(), planes);
    // Having no layouts means an unusable plane count or a plane too short for its samples; the
    // frame is again left untouched.
    if (!layouts) {
        return;
    }
    // OpenGL ES 2 cannot skip row padding: padded rows are uploaded from a packed copy.
    const CameraFrameTextureRows::Rows luma = _lumaRows.rowsOf(layouts->luma, layouts->lumaShape, false);
    const CameraFrameTextureRows::Rows chroma = _chromaRows.rowsOf(layouts->chroma, layouts->chromaShape, false);
    // Pending errors are cleared so that uploadsFailed counts only these two uploads.
    forgetErrors();
    ovrix::compat::gles().glActiveTexture(GL_TEXTURE0);
    replaceTexture(_lumaTexture, width(), height(), _format.lumaFormat, luma.data);
    replaceTexture(_chromaTexture, chromaSize.width, chromaSize.height, _format.chromaFormat, chroma.data);
    setUpdated(!uploadsFailed());
}

void OpenGLESYuvNv21RenderableCameraFrame::bind(unsigned) {
    bindTexture(0, _lumaTexture);
    bindTexture(1, _chromaTexture);
    setUpdated(false);
}

}  // namespace ovrix::universal_sdk
