#pragma once

// What an app that owns the Metal view and render loop tells the SDK, and how it receives the
// update and draw handlers it calls once per frame (the draw handler with the frame's encoder).
// The sender is the SDK object (nil once gone; nil too while the SDK object is being built, when
// device, command queue and pixel format are asked for).

#include "platform/compat/coregraphics/CGGeometry.h"
#include "platform/compat/foundation/NSObject.h"
#include "platform/compat/metal/MTLPixelFormat.h"

#include <functional>
#include <memory>

class MTLCommandQueue;
class MTLDevice;
class MTLRenderCommandEncoder;
class OXOvrixNativeSDK;

class OXExternalMetalRenderingProtocol : public virtual NSObject {
public:
    // The rectangle of the app's view; its size must be positive in both dimensions and whole.
    virtual CGRect viewSizeForExternalRenderingInOvrixNativeSDK(OXOvrixNativeSDK* sdk) = 0;
    virtual std::shared_ptr<MTLDevice> metalDeviceForVideoCameraInOvrixNativeSDK(OXOvrixNativeSDK* sdk) = 0;
    virtual std::shared_ptr<MTLCommandQueue> metalCommandQueueForVideoCameraInOvrixNativeSDK(OXOvrixNativeSDK* sdk) = 0;
    virtual MTLPixelFormat metalPixelFormatForVideoCameraInOvrixNativeSDK(OXOvrixNativeSDK* sdk) = 0;
    // At every start: the handlers the app calls once per frame, the update before the draw.
    virtual void ovrixNativeSDKDidCreateExternalMetalUpdateHandler(OXOvrixNativeSDK* sdk,
                                                                   std::function<void()> updateHandler) = 0;
    virtual void ovrixNativeSDKDidCreateExternalMetalDrawHandler(
        OXOvrixNativeSDK* sdk, std::function<void(std::shared_ptr<MTLRenderCommandEncoder>)> drawHandler) = 0;
};
