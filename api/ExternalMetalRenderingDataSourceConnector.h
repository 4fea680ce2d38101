#pragma once

// Answers the external Metal rendering system's questions by asking the app's delegate, with the
// SDK object as sender (nil while the SDK object is being built, when the system connects).

#include "api/OXExternalMetalRenderingProtocol.h"
#include "api/RenderingDelegateConnection.h"
#include "common/core/Size.h"

#include <memory>

namespace ovrix::ios {

class ExternalMetalRenderingDataSourceConnector : public RenderingDelegateConnection<OXExternalMetalRenderingProtocol> {
public:
    using RenderingDelegateConnection::RenderingDelegateConnection;
    virtual ~ExternalMetalRenderingDataSourceConnector() = default;

    // The delegate's view rectangle in whole points (0 x 0 without a delegate).
    ovrix::sdk::Size<int> getMetalRenderingViewSize();
    std::shared_ptr<MTLDevice> getMetalDevice();
    std::shared_ptr<MTLCommandQueue> getMetalCommandQueue();
    // MTLPixelFormatInvalid without a delegate.
    MTLPixelFormat getMetalPixelFormat();
};

}  // namespace ovrix::ios
