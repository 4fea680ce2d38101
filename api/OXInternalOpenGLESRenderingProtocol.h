#pragma once

// How the SDK's own OpenGL ES render loop lets the app update and draw: once per frame it asks for
// a block and runs it at once, so the app may hand out other blocks at any time. The sender is
// the SDK object (nil once gone).

#include "platform/compat/foundation/NSObject.h"

#include <functional>

class OXOvrixNativeSDK;

class OXInternalOpenGLESRenderingProtocol : public virtual NSObject {
public:
    virtual std::function<void()> ovrixNativeSDKNeedsExternalOpenGLESUpdateHandler(OXOvrixNativeSDK* sdk) = 0;
    virtual std::function<void()> ovrixNativeSDKNeedsExternalOpenGLESDrawHandler(OXOvrixNativeSDK* sdk) = 0;
};
