#pragma once

// Answers the external OpenGL ES rendering system's questions by asking the app's delegate, with
// the SDK object as sender.

#include "api/OXExternalOpenGLESRenderingProtocol.h"
#include "api/RenderingDelegateConnection.h"
#include "common/core/Size.h"

#include <cstdint>
#include <memory>

namespace ovrix::ios {

class ExternalOpenGLESRenderingDataSourceConnector
    : public RenderingDelegateConnection<OXExternalOpenGLESRenderingProtocol> {
public:
    using RenderingDelegateConnection::RenderingDelegateConnection;
    virtual ~ExternalOpenGLESRenderingDataSourceConnector() = default;

    // The delegate's view rectangle in whole points (0 x 0 without a delegate).
    ovrix::sdk::Size<int> getEAGLRenderingViewSize();
    std::shared_ptr<EAGLContext> getEAGLContextForCameraRendering();
    // nil where the delegate does not implement the optional selector.
    std::shared_ptr<EAGLContext> getEAGLContextForCameraToTextureRendering();
    // 0 where the delegate does not implement the optional selector.
    uint32_t getCameraFrameRenderingTargetTextureId();
};

}  // namespace ovrix::ios
