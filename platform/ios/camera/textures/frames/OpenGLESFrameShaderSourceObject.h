#pragma once

#include "platform/ios/camera/textures/frames/FrameShaderSourceObject.h"

#include <string>
#include <vector>

namespace ovrix::universal_sdk {

// An OpenGL ES frame's program: its two shaders (GLSL ES 1.00), the attributes the renderer feeds
// with the quad's positions and texture coordinates, and the sampler uniforms, in the order of the
// texture units the frame binds its textures to (sampler i reads unit i).
class OpenGLESFrameShaderSourceObject : public FrameShaderSourceObject {
public:
    virtual std::string getVertexShaderSource() const = 0;
    virtual std::string getFragmentShaderSource() const = 0;
    virtual std::string getVertexPositionAttributeName() const = 0;
    virtual std::string getTextureCoordinateAttributeName() const = 0;
    virtual std::vector<std::string> getTextureUniformNames() const = 0;
};

}  // namespace ovrix::universal_sdk
