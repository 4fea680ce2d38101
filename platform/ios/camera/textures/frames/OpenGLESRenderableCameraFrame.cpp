/*
 * Shared OpenGL ES helpers for the camera frame classes: creating, filling, binding and deleting
 * 2D textures, draining and reading the GL error queue around uploads, and forwarding plane size
 * checks to CameraFramePlaneChecks. Both upload helpers run under a scoped guard that sets
 * byte-aligned unpacking for one call and then restores the earlier alignment, so surrounding code
 * keeps the state it set. Every call goes to the current context through gles().
 */
#include "platform/ios/camera/textures/frames/OpenGLESRenderableCameraFrame.h"

#include "platform/compat/egl/GlesApi.h"
#include "platform/ios/camera/textures/frames/CameraFramePlaneChecks.h"

namespace ovrix::universal_sdk {

using ovrix::compat::gles;

namespace {

// GL_UNPACK_ALIGNMENT 1 for one upload, then what it was: at the default of 4, rows whose bytes
// are not a multiple of 4 (a luma plane 641 or 3 wide, RGB 2 wide) would be read skewed and past
// the plane's end.
class PackedRows {
public:
    PackedRows() {
        gles().glGetIntegerv(GL_UNPACK_ALIGNMENT, &_previous);
        gles().glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    }
    // A queried alignment that is not positive is replaced by the default 4 when restoring.
    ~PackedRows() { gles().glPixelStorei(GL_UNPACK_ALIGNMENT, _previous > 0 ? _previous : 4); }
    PackedRows(const PackedRows&) = delete;
    PackedRows& operator=(const PackedRows&) = delete;

private:
    GLint _previous = 4;
};

}  // namespace

unsigned OpenGLESRenderableCameraFrame::createTexture() {
    GLuint texture = 0;
    // Unit 0 is made active first, so the parameters below apply to the new texture on that unit
    // whichever unit was active before.
    gles().glActiveTexture(GL_TEXTURE0);
    gles().glGenTextures(1, &texture);
    gles().glBindTexture(GL_TEXTURE_2D, texture);
    gles().glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    gles().glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    gles().glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gles().glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    return texture;
}

unsigned OpenGLESRenderableCameraFrame::createTexture(unsigned internalFormat, int width, int height, unsigned format) {
    const unsigned texture = createTexture();
    // Storage is allocated only when both sides are positive and within GL_MAX_TEXTURE_SIZE;
    // otherwise the texture name exists but has no storage.
    if (CameraFramePlaneChecks::sidesFit(width, height, largestTextureSide())) {
        gles().glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(internalFormat), width, height, 0, format,
                            GL_UNSIGNED_BYTE, nullptr);
    }
    return texture;
}

int OpenGLESRenderableCameraFrame::largestTextureSide() {
    GLint largest = 0;
    gles().glGetIntegerv(GL_MAX_TEXTURE_SIZE, &largest);
    return largest;
}

void OpenGLESRenderableCameraFrame::forgetErrors() {
    // Each call takes one recorded error; an implementation records a few kinds at most.
    for (int pending = 0; pending < 8 && gles().glGetError() != GL_NO_ERROR; ++pending) {
    }
}

bool OpenGLESRenderableCameraFrame::uploadsFailed() {
    // Only the first pending error is read here; forgetErrors then drains the rest so that the
    // next update starts with an empty queue.
    if (gles().glGetError() == GL_NO_ERROR) {
        return false;
    }
    forgetErrors();
    return true;
}

void OpenGLESRenderableCameraFrame::replaceTexture(unsigned texture, int width, int height, unsigned format,
                                                   const void* data) {
    gles().glBindTexture(GL_TEXTURE_2D, texture);
    // The guard is created after the bind and lives until the function returns, so the alignment
    // is 1 for exactly this upload and is restored before the caller continues.
    const PackedRows packed;
    gles().glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, format, GL_UNSIGNED_BYTE, data);
}

void OpenGLESRenderableCameraFrame::specifyTexture(unsigned texture, unsigned internalFormat, int width, int height,
                                                   unsigned format, const void* data) {
    gles().glBindTexture(GL_TEXTURE_2D, texture);
    const PackedRows packed;
    gles().glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(internalFormat), width, height, 0, format,
                        GL_UNSIGNED_BYTE, data);
}

void OpenGLESRenderableCameraFrame::bindTexture(unsigned unit, unsigned texture) {
    // Units count from GL_TEXTURE0, so unit 2 is GL_TEXTURE2, matching sampler uniform i reading
    // unit i.
    gles().glActiveTexture(GL_TEXTURE0 + unit);
    gles().glBindTexture(GL_TEXTURE_2D, texture);
}

void OpenGLESRenderableCameraFrame::deleteTexture(unsigned texture) {
    // Name 0 is skipped, so a frame whose texture was never made can be cleaned up without a GL
    // call.
    if (texture != 0) {
        gles().glDeleteTextures(1, &texture);
    }
}

std::uint64_t OpenGLESRenderableCameraFrame::bytesOf(std::int64_t rowBytes, std::int64_t rows) {
    return CameraFramePlaneChecks::bytesOf(rowBytes, rows);
}

bool OpenGLESRenderableCameraFrame::holds(const ovrix::sdk::CameraFramePlane& plane, std::uint64_t bytes) {
    return CameraFramePlaneChecks::holds(plane, bytes);
}

std::string OpenGLESRenderableCameraFrame::planeMissingText(const char* frame,
                                                            const std::vector<ovrix::sdk::CameraFramePlane>& planes,
                                                            std::size_t index, std::uint64_t bytes) {
    return CameraFramePlaneChecks::planeMissingText(frame, planes, index, bytes);
}

}  // namespace ovrix::universal_sdk
