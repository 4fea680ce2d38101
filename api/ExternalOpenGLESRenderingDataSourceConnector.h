#pragma once

// Answers the external OpenGL ES rendering system's questions by asking the app's delegate, with
// the SDK object as sender.

#include "api/OXExternalOpenGLESRenderingProtocol.h"
#include "api/RenderingDelegateConnection.h"
#include "platform/ios/rendering/ExternalOpenGLESRenderingDataSource.h"

#include <cstdint>
#include <memory>

namespace ovrix::ios {

class ExternalOpenGLESRenderingDataSourceConnector : public ovrix::sdk::ExternalOpenGLESRenderingDataSource,
      public RenderingDelegateConnection<OXExternalOpenGLESRenderingProtocol> {
public:
    using RenderingDelegateConnection::RenderingDelegateConnection;

    // The delegate's view rectangle in whole points (0 x 0 without a delegate).
    ovrix::sdk::Size<int> getEAGLRenderingViewSize() override;
    std::shared_ptr<EAGLContext> getEAGLContextForCameraRendering() override;
    // nil where the delegate does not implement the optional selector.
    std::shared_ptr<EAGLContext> getEAGLContextForCameraToTextureRendering() override;
    // 0 where the delegate does not implement the optional selector.
    uint32_t getCameraFrameRenderingTargetTextureId() override;
};

}  // namespace ovrix::ios
