/*
 * Forwards each OpenGL ES question of the external rendering system to the app's delegate, passing
 * the SDK object as sender. The delegate is fetched on every call and held for its duration. The
 * two optional protocol members are asked about with respondsToSelector before they are sent, so a
 * delegate that lacks them gets an empty answer instead of an unknown message.
 */
#include "api/ExternalOpenGLESRenderingDataSourceConnector.h"

#include "api/RenderingViewSize.h"

namespace ovrix::ios {

ovrix::sdk::Size<int> ExternalOpenGLESRenderingDataSourceConnector::getEAGLRenderingViewSize() {
    const std::shared_ptr<OXExternalOpenGLESRenderingProtocol> d = delegate();
    if (!d) {
        return {};
    }
    return renderingViewSize(d->eaglViewSizeForExternalRenderingInOvrixNativeSDK(nativeSDK().get()));
}

std::shared_ptr<EAGLContext> ExternalOpenGLESRenderingDataSourceConnector::getEAGLContextForCameraRendering() {
    const std::shared_ptr<OXExternalOpenGLESRenderingProtocol> d = delegate();
    return d ? d->eaglContextForVideoCameraInOvrixNativeSDK(nativeSDK().get()) : nullptr;
}

std::shared_ptr<EAGLContext> ExternalOpenGLESRenderingDataSourceConnector::getEAGLContextForCameraToTextureRendering() {
    const std::shared_ptr<OXExternalOpenGLESRenderingProtocol> d = delegate();
    // The camera-to-texture context is optional in the protocol. Checking first avoids sending a
    // message the delegate may not implement, and nil is answered instead.
    if (!d || !d->respondsToSelector("eaglContextForVideoCameraToTextureRenderingInOvrixNativeSDK:")) {
        return nullptr;
    }
    return d->eaglContextForVideoCameraToTextureRenderingInOvrixNativeSDK(nativeSDK().get());
}

uint32_t ExternalOpenGLESRenderingDataSourceConnector::getCameraFrameRenderingTargetTextureId() {
    const std::shared_ptr<OXExternalOpenGLESRenderingProtocol> d = delegate();
    // Also optional, and unlike the other members it takes no sender argument. When it is missing,
    // texture id 0 is answered.
    if (!d || !d->respondsToSelector("cameraFrameRenderingTargetTextureId")) {
        return 0;
    }
    return d->cameraFrameRenderingTargetTextureId();
}

}  // namespace ovrix::ios
