#pragma once

#include "platform/ios/camera/textures/OXVideoCameraSystemOpenGLESDelegate.h"

#include <functional>
#include <memory>
#include <mutex>

// Answers the OpenGL ES video camera system with the camera context that the rendering system's
// context-transfer handler gives (the render target's camera context, or the app data source's).
class OXVideoCameraSystemOpenGLESConnector : public OXVideoCameraSystemOpenGLESDelegate {
public:
    using ContextTransferHandler = std::function<std::shared_ptr<EAGLContext>()>;

    ContextTransferHandler contextTransferHandler() const;
    // setEAGLContextTransferHandler: (the handler copied)
    void setEAGLContextTransferHandler(ContextTransferHandler handler);
    void setContextTransferHandler(ContextTransferHandler handler) { setEAGLContextTransferHandler(std::move(handler)); }

    // The handler's context; raises NSInternalInconsistencyException ("Invalid parameter not
    // satisfying: context") when there is none.
    std::shared_ptr<EAGLContext> eaglContextForVideoCameraSystem(OXVideoCameraSystem* system) override;
    // None: the camera side asks for no extension.
    std::shared_ptr<OXOpenGLESExtensionManager> openGLESExtensionManagerForVideoCameraSystem(
        OXVideoCameraSystem*) override {
        return nullptr;
    }
    // A zero size.
    CGSize openGLESViewSizeForVideoCameraSystem(OXVideoCameraSystem*) override { return CGSize{}; }

private:
    mutable std::mutex _mutex;
    ContextTransferHandler _contextTransferHandler;
};
