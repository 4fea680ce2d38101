#pragma once

namespace ovrix::universal_sdk {

// Saves the OpenGL ES state that drawing the camera image changes, so that a rendering system
// drawing inside an app's context can put the app's state back afterwards. Used on the rendering
// thread with the context current.
class OpenGLStateRestorationHelper {
public:
    OpenGLStateRestorationHelper() = default;

    // Reads the depth test and face culling switches, the program, the viewport, the framebuffer,
    // the active texture unit, the 2D textures of units 0 and 1, the clear colour and the array
    // and element array buffers. Leaves texture unit 1 active.
    void storeCameraFrameRenderingOpenGLStates();
    // Puts back what store read. The depth test and face culling are switched on again when they
    // were on, but never switched off: drawing only ever switches them off.
    void loadCameraFrameRenderingOpenGLStates();
    // Marks the camera image as drawn in sRGB encoding; store and load do not depend on it.
    void setCameraFrameRenderingSrgbColorEncoding() { _srgbColorEncoding = true; }

private:
    bool _depthTestEnabled = false;
    bool _cullFaceEnabled = false;
    bool _srgbColorEncoding = false;
    int _program = 0;
    int _viewport[4] = {0, 0, 0, 0};
    int _framebuffer = 0;
    int _activeTexture = 0;
    int _textureUnit0 = 0;
    int _textureUnit1 = 0;
    float _clearColor[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    int _arrayBuffer = 0;
    int _elementArrayBuffer = 0;
};

}  // namespace ovrix::universal_sdk
