#pragma once

#include "platform/ios/camera/textures/frames/FrameShaderSourceObject.h"

#include <string>

namespace ovrix::apple {

// A Metal frame's program: the shader library every Metal frame shares (one source text, which
// the camera-frame renderer compiles at run time) and the names of the vertex and fragment
// functions that draw this kind of frame. One static instance per frame class.
class MetalFrameShaderSourceObject : public universal_sdk::FrameShaderSourceObject {
public:
    MetalFrameShaderSourceObject(std::string vertexFunctionName, std::string fragmentFunctionName);

    // The library's source text, the same for every instance.
    virtual std::string getLibraryShaderSource() const;
    virtual const std::string& getVertexFunctionName() const { return _vertexFunctionName; }
    virtual const std::string& getFragmentFunctionName() const { return _fragmentFunctionName; }

private:
    const std::string _vertexFunctionName;
    const std::string _fragmentFunctionName;
};

}  // namespace ovrix::apple
