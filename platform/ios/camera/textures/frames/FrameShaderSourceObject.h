#pragma once

namespace ovrix::universal_sdk {

// The static description of the GPU program that draws one kind of renderable camera frame; each
// graphics API's frames derive their own description from it. One instance per frame class,
// handed out by pointer and never freed.
class FrameShaderSourceObject {
public:
    FrameShaderSourceObject() = default;
    virtual ~FrameShaderSourceObject() = default;
    FrameShaderSourceObject(const FrameShaderSourceObject&) = delete;
    FrameShaderSourceObject& operator=(const FrameShaderSourceObject&) = delete;
};

}  // namespace ovrix::universal_sdk
