#pragma once

// Gives the internal Metal rendering system the update and draw handlers of its render loop: each
// call asks the app's delegate for its block anew and runs it at once (the draw block with the
// frame's encoder), so the app may change its blocks between frames. While the delegate is gone or
// gives no block, a call does nothing.

#include "api/OXInternalMetalRenderingProtocol.h"
#include "api/RenderingDelegateConnection.h"
#include "platform/ios/rendering/InternalMetalRenderingDataSource.h"

#include <functional>
#include <memory>

namespace ovrix::ios {

class InternalMetalRenderingDataSourceConnector : public ovrix::sdk::InternalMetalRenderingDataSource,
      public RenderingDelegateConnection<OXInternalMetalRenderingProtocol>,
      public std::enable_shared_from_this<InternalMetalRenderingDataSourceConnector> {
public:
    using RenderingDelegateConnection::RenderingDelegateConnection;

    // The handlers hold the connector weakly: once it is gone they do nothing.
    std::function<void()> getInternalUpdateHandler() override;
    std::function<void(std::shared_ptr<MTLRenderCommandEncoder>)> getInternalDrawHandler() override;

private:
    void runUpdateBlock() const;
    void runDrawBlock(const std::shared_ptr<MTLRenderCommandEncoder>& encoder) const;
};

}  // namespace ovrix::ios
