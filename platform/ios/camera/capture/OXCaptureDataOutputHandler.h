#pragma once

// What the video camera systems' capture data output handlers answer to: the handler that turns
// each sample's pixel buffer (locked for reading by the caller) into textures. The video camera
// keeps its system's handler alive; the camera-frame textures implement it.

#include "platform/compat/corevideo/CVPixelBuffer.h"
#include "platform/compat/foundation/NSObject.h"

#include <cstdint>

class OXCaptureDataOutputHandler : public virtual NSObject {
public:
    virtual void setupDataOutputTextureCache() = 0;
    virtual void destroyDataOutputTextureCache() = 0;
    // processImageBuffer:withFrameId:
    virtual void processImageBuffer(const CVPixelBufferRef& imageBuffer, int64_t frameId) = 0;
};
