#pragma once

// What an app that owns the OpenGL ES view and render loop tells the SDK, and how it receives the
// update and draw handlers it calls once per frame. The sender is the SDK object (nil once gone).

#include "platform/compat/coregraphics/CGGeometry.h"
#include "platform/compat/foundation/NSObject.h"

#include <cstdint>
#include <functional>
#include <memory>

class EAGLContext;
class OXOvrixNativeSDK;

class OXExternalOpenGLESRenderingProtocol : public virtual NSObject {
public:
    // The rectangle of the app's view; its size must be positive in both dimensions and whole.
    virtual CGRect eaglViewSizeForExternalRenderingInOvrixNativeSDK(OXOvrixNativeSDK* sdk) = 0;
    // The context the camera image is drawn with into the app's current frame buffer.
    virtual std::shared_ptr<EAGLContext> eaglContextForVideoCameraInOvrixNativeSDK(OXOvrixNativeSDK* sdk) = 0;
    // Optional ("eaglContextForVideoCameraToTextureRenderingInOvrixNativeSDK:"): the context the
    // camera image is drawn with into the app's texture.
    virtual std::shared_ptr<EAGLContext> eaglContextForVideoCameraToTextureRenderingInOvrixNativeSDK(
        OXOvrixNativeSDK* /*sdk*/) {
        return nullptr;
    }
    // Optional ("cameraFrameRenderingTargetTextureId"): the app's texture for the camera image.
    virtual uint32_t cameraFrameRenderingTargetTextureId() { return 0; }
    // At every start: the handlers the app calls once per frame, the update before the draw.
    virtual void ovrixNativeSDKDidCreateExternalOpenGLESUpdateHandler(OXOvrixNativeSDK* sdk,
                                                                      std::function<void()> updateHandler) = 0;
    virtual void ovrixNativeSDKDidCreateExternalOpenGLESDrawHandler(OXOvrixNativeSDK* sdk,
                                                                    std::function<void()> drawHandler) = 0;
};
