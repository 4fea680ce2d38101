#pragma once

// How the SDK's own Metal render loop lets the app update and draw: once per frame it asks for a
// block and runs it at once (the draw block with the frame's encoder), so the app may hand out
// other blocks at any time. The sender is the SDK object (nil once gone).

#include "platform/compat/foundation/NSObject.h"

#include <functional>
#include <memory>

class MTLRenderCommandEncoder;
class OXOvrixNativeSDK;

class OXInternalMetalRenderingProtocol : public virtual NSObject {
public:
    virtual std::function<void()> ovrixNativeSDKNeedsExternalMetalUpdateHandler(OXOvrixNativeSDK* sdk) = 0;
    virtual std::function<void(std::shared_ptr<MTLRenderCommandEncoder>)> ovrixNativeSDKNeedsExternalMetalDrawHandler(
        OXOvrixNativeSDK* sdk) = 0;
};
