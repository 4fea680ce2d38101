#pragma once

// Answers the external Metal rendering system's questions by asking the app's delegate, with the
// SDK object as sender (nil while the SDK object is being built, when the system connects).

#include "api/OXExternalMetalRenderingProtocol.h"
#include "api/RenderingDelegateConnection.h"
#include "platform/ios/rendering/ExternalMetalRenderingDataSource.h"

#include <memory>

namespace ovrix::ios {

class ExternalMetalRenderingDataSourceConnector : public ovrix::sdk::ExternalMetalRenderingDataSource,
      public RenderingDelegateConnection<OXExternalMetalRenderingProtocol> {
public:
    using RenderingDelegateConnection::RenderingDelegateConnection;

    // The delegate's view rectangle in whole points (0 x 0 without a delegate).
    ovrix::sdk::Size<int> getMetalRenderingViewSize() override;
    std::shared_ptr<MTLDevice> getMetalDevice() override;
    std::shared_ptr<MTLCommandQueue> getMetalCommandQueue() override;
    // MTLPixelFormatInvalid without a delegate.
    MTLPixelFormat getMetalPixelFormat() override;
};

}  // namespace ovrix::ios
