#pragma once

#include "platform/compat/corevideo/CVOpenGLESTextureCache.h"
#include "platform/compat/eagl/EAGL.h"
#include "platform/compat/foundation/NSObject.h"

#include <cstdint>
#include <functional>
#include <memory>

class OXCaptureDataOutputHandler;

// The block the OpenGL ES data output handler calls with each sample's frame id and its luma and
// chroma textures (valid for the call only).
using OXCaptureDataOutputHandlerOpenGLESBlock =
    std::function<void(std::int64_t frameId, const CVOpenGLESTextureRef& lumaTexture,
                       const CVOpenGLESTextureRef& chromaTexture)>;

// What the OpenGL ES data output handler asks of its owner: the camera context its texture cache
// belongs to and the block that takes each sample's textures.
class OXCaptureDataOutputHandlerOpenGLESDelegate : public virtual NSObject {
public:
    virtual std::shared_ptr<EAGLContext> eaglContextForCaptureDataOutputHandler(OXCaptureDataOutputHandler* handler) = 0;
    virtual OXCaptureDataOutputHandlerOpenGLESBlock openGLESCaptureDataOutputHandlerForCaptureDataOutputHandler(
        OXCaptureDataOutputHandler* handler) = 0;
};
