#pragma once

#include "platform/compat/coregraphics/CGGeometry.h"
#include "platform/compat/eagl/EAGL.h"
#include "platform/ios/camera/textures/OXCameraFrameOpenGLES.h"
#include "platform/ios/camera/textures/OXCameraFrameStorage.h"

#include <atomic>
#include <map>
#include <memory>
#include <string>

// Option keys of the OpenGL ES storage, each a boolean.
inline constexpr char kOXCameraFrameStoragePropertyUseSeperateFramebufferForEachCameraFrame[] =
    "kOXCameraFrameStoragePropertyUseSeperateFramebufferForEachCameraFrame";
inline constexpr char kOXCameraFrameStoragePropertyUseOneComponentTextures[] =
    "kOXCameraFrameStoragePropertyUseOneComponenetTextures";

// The storage of the OpenGL ES flavour: a ring of OXCameraFrameOpenGLES drawn into through one
// shared framebuffer (or one per frame). Creating, binding and removing need the camera context
// current on the calling thread.
class OXCameraFrameStorageOpenGLES : public OXCameraFrameStorage {
public:
    // initWithOptions: (keys above; absent keys keep the defaults, NO).
    explicit OXCameraFrameStorageOpenGLES(const std::map<std::string, bool>& options = {});

    // createCameraFrames:withSize:usingEAGLContext:
    bool createCameraFrames(NSUInteger count, CGSize size, const std::shared_ptr<EAGLContext>& context);
    // Releases every frame's textures (and the shared framebuffer) and empties the ring and map.
    void removeAllCameraFrames();
    // bindDrawableCameraFrameWithTextureType:forActiveRenderOperation: (0 luma, 1 chroma).
    void bindDrawableCameraFrameWithTextureType(int textureType, bool forActiveRenderOperation);
    bool hasCameraFrames() override { return _initialized; }

    bool initialized() const { return _initialized; }
    bool shouldCreateFramebufferForEachCameraFrame() const { return _shouldCreateFramebufferForEachCameraFrame; }
    bool shouldUseOneComponenetTextures() const { return _shouldUseOneComponenetTextures; }
    bool boundCameraFrameStorageFramebuffer() const { return _boundCameraFrameStorageFramebuffer; }
    unsigned framebuffer() const { return _framebuffer; }

private:
    void createFramebufferObject();
    void deleteFramebufferObject();
    void checkFramebufferStatus();

    std::atomic<bool> _initialized{false};
    bool _shouldCreateFramebufferForEachCameraFrame = false;
    bool _shouldUseOneComponenetTextures = false;
    bool _boundCameraFrameStorageFramebuffer = false;
    unsigned _framebuffer = 0;
};
