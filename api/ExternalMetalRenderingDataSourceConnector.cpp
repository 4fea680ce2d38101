/*
 * Forwards each Metal question of the external rendering system to the app's delegate, passing the
 * SDK object as sender. Every call looks the delegate up anew, so it answers with an empty value
 * (0 x 0, null or an invalid format) for as long as no delegate is available, rather than failing.
 */
#include "api/ExternalMetalRenderingDataSourceConnector.h"

#include "api/RenderingViewSize.h"

namespace ovrix::ios {

ovrix::sdk::Size<int> ExternalMetalRenderingDataSourceConnector::getMetalRenderingViewSize() {
    // Holding the delegate in a local shared_ptr keeps it alive for the whole call, even if the
    // app drops it meanwhile.
    const std::shared_ptr<OXExternalMetalRenderingProtocol> d = delegate();
    if (!d) {
        return {};
    }
    return renderingViewSize(d->viewSizeForExternalRenderingInOvrixNativeSDK(nativeSDK().get()));
}

std::shared_ptr<MTLDevice> ExternalMetalRenderingDataSourceConnector::getMetalDevice() {
    const std::shared_ptr<OXExternalMetalRenderingProtocol> d = delegate();
    // Without a delegate the system gets a null device. The command queue and pixel format below
    // follow the same pattern.
    return d ? d->metalDeviceForVideoCameraInOvrixNativeSDK(nativeSDK().get()) : nullptr;
}

std::shared_ptr<MTLCommandQueue> ExternalMetalRenderingDataSourceConnector::getMetalCommandQueue() {
    const std::shared_ptr<OXExternalMetalRenderingProtocol> d = delegate();
    return d ? d->metalCommandQueueForVideoCameraInOvrixNativeSDK(nativeSDK().get()) : nullptr;
}

MTLPixelFormat ExternalMetalRenderingDataSourceConnector::getMetalPixelFormat() {
    const std::shared_ptr<OXExternalMetalRenderingProtocol> d = delegate();
    return d ? d->metalPixelFormatForVideoCameraInOvrixNativeSDK(nativeSDK().get()) : MTLPixelFormatInvalid;
}

}  // namespace ovrix::ios
