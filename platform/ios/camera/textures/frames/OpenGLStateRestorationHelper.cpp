/*
 * Store reads the OpenGL ES state into the helper's fields through the compat layer's gles()
 * table, and load writes those same fields back. Load puts back only what the latest store read;
 * before any store it writes the zero defaults the header gives the fields.
 */
#include "platform/ios/camera/textures/frames/OpenGLStateRestorationHelper.h"

#include "platform/compat/egl/GlesApi.h"

namespace ovrix::universal_sdk {

using ovrix::compat::gles;

void OpenGLStateRestorationHelper::storeCameraFrameRenderingOpenGLStates() {
    const ovrix::compat::GlesApi& gl = gles();
    GLboolean enabled = GL_FALSE;
    gl.glGetBooleanv(GL_DEPTH_TEST, &enabled);
    _depthTestEnabled = enabled == GL_TRUE;
    // This resets the flag before the second query, so a query that writes nothing cannot carry
    // the depth-test answer over into the face-culling flag.
    enabled = GL_FALSE;
    gl.glGetBooleanv(GL_CULL_FACE, &enabled);
    _cullFaceEnabled = enabled == GL_TRUE;
    gl.glGetIntegerv(GL_CURRENT_PROGRAM, &_program);
    gl.glGetIntegerv(GL_VIEWPORT, _viewport);
    gl.glGetIntegerv(GL_FRAMEBUFFER_BINDING, &_framebuffer);
    gl.glGetIntegerv(GL_ACTIVE_TEXTURE, &_activeTexture);
    // GL_TEXTURE_BINDING_2D answers for the active unit only, so each unit is made active before
    // its binding is read. Load later puts back the active unit read just before.
    gl.glActiveTexture(GL_TEXTURE0);
    gl.glGetIntegerv(GL_TEXTURE_BINDING_2D, &_textureUnit0);
    gl.glActiveTexture(GL_TEXTURE1);
    gl.glGetIntegerv(GL_TEXTURE_BINDING_2D, &_textureUnit1);
    gl.glGetFloatv(GL_COLOR_CLEAR_VALUE, _clearColor);
    gl.glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &_arrayBuffer);
    gl.glGetIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING, &_elementArrayBuffer);
}

void OpenGLStateRestorationHelper::loadCameraFrameRenderingOpenGLStates() {
    const ovrix::compat::GlesApi& gl = gles();
    if (_depthTestEnabled) {
        gl.glEnable(GL_DEPTH_TEST);
    }
    if (_cullFaceEnabled) {
        gl.glEnable(GL_CULL_FACE);
    }
    gl.glUseProgram(static_cast<GLuint>(_program));
    gl.glViewport(_viewport[0], _viewport[1], _viewport[2], _viewport[3]);
    gl.glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(_framebuffer));
    // glBindTexture acts on the active unit, so each unit is selected before it is bound. The
    // saved active unit comes last, so the app's choice holds once load returns.
    gl.glActiveTexture(GL_TEXTURE1);
    gl.glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(_textureUnit1));
    gl.glActiveTexture(GL_TEXTURE0);
    gl.glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(_textureUnit0));
    gl.glActiveTexture(static_cast<GLenum>(_activeTexture));
    gl.glClearColor(_clearColor[0], _clearColor[1], _clearColor[2], _clearColor[3]);
    gl.glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(_arrayBuffer));
    gl.glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLuint>(_elementArrayBuffer));
}

}  // namespace ovrix::universal_sdk
