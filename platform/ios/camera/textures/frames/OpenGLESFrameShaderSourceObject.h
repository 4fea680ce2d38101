#pragma once

#include "platform/ios/camera/textures/frames/FrameShaderSourceObject.h"

#include <string>
#include <utility>
#include <vector>

namespace ovrix::universal_sdk {

// An OpenGL ES frame's program: its two shaders (GLSL ES 1.00), the attributes the renderer feeds
// with the quad's positions ("Position") and texture coordinates ("TexCoordIn"), and the sampler
// uniforms, in the order of the texture units the frame binds its textures to (sampler i reads
// unit i). Each kind of frame gives its texts when it constructs its one instance.
class OpenGLESFrameShaderSourceObject : public FrameShaderSourceObject {
public:
    virtual std::string getVertexShaderSource() const { return _vertexShaderSource; }
    virtual std::string getFragmentShaderSource() const { return _fragmentShaderSource; }
    virtual std::string getVertexPositionAttributeName() const { return "Position"; }
    virtual std::string getTextureCoordinateAttributeName() const { return "TexCoordIn"; }
    virtual std::vector<std::string> getTextureUniformNames() const { return _textureUniformNames; }

protected:
    OpenGLESFrameShaderSourceObject(const char* vertexShaderSource, const char* fragmentShaderSource,
                                    std::vector<std::string> textureUniformNames)
        : _vertexShaderSource(vertexShaderSource),
          _fragmentShaderSource(fragmentShaderSource),
          _textureUniformNames(std::move(textureUniformNames)) {}

private:
    const char* const _vertexShaderSource;
    const char* const _fragmentShaderSource;
    const std::vector<std::string> _textureUniformNames;
};

}  // namespace ovrix::universal_sdk
