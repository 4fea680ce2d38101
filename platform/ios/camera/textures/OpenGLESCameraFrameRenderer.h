#pragma once

#include "platform/ios/camera/textures/CameraFrameRenderer.h"
#include "platform/ios/camera/textures/frames/OpenGLESFrameShaderSourceObject.h"

#include <array>
#include <string>

namespace ovrix::universal_sdk {

// The camera-frame renderer of OpenGL ES: draws with the context current on the rendering thread.
// The program is built for the shader source object of the drawn frame's class, once per class
// change (the previous program and shaders are deleted then); the quad's buffers are made with
// the first program and updated in place when the geometry changes. Nothing to draw clears the
// target to opaque black. A draw leaves depth testing on, face culling off and both attribute
// arrays enabled; rendering systems that need other state save and restore it around the draw.
class OpenGLESCameraFrameRenderer : public CameraFrameRenderer {
public:
    OpenGLESCameraFrameRenderer();
    ~OpenGLESCameraFrameRenderer() override;

    // Deletes buffers, shaders and program and forgets the current shader source; the quad's
    // vertex data stay, so the next draw rebuilds everything with the current geometry.
    void destroy() override;
    void render(long frameId, bool suppressDrawing) override;

    void setCamGeometryForRotation(float angle, ovrix::sdk::Scale2D<float> scale, const std::array<float, 8>& uvLayout);

    // Compile and link failures are not reported: the draw goes ahead with what resulted.
    void createShaderProgram(const OpenGLESFrameShaderSourceObject& source);
    unsigned compileShader(const std::string& source, unsigned shaderType);
    // Makes both buffers unless either exists.
    void createVertexBufferObject();
    void deleteVertexBufferObject();
    void deleteShaderProgram();

    const std::array<float, 16>& vertexData() const { return _vertexData; }
    unsigned program() const { return _program; }

private:
    static void clearToBlack();

    std::array<float, 16> _vertexData{};
    unsigned _vertexShader = 0;
    unsigned _fragmentShader = 0;
    unsigned _program = 0;
    unsigned _vertexBuffer = 0;
    unsigned _indexBuffer = 0;
    int _positionAttribute = 0;
    int _textureCoordinateAttribute = 0;
    const OpenGLESFrameShaderSourceObject* _currentShaderSource = nullptr;
};

}  // namespace ovrix::universal_sdk
