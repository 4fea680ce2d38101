#pragma once

// Gives the internal OpenGL ES rendering system the update and draw handlers of its render loop:
// each call asks the app's delegate for its block anew and runs it at once, so the app may change
// its blocks between frames. While the delegate is gone or gives no block, a call does nothing.

#include "api/OXInternalOpenGLESRenderingProtocol.h"
#include "api/RenderingDelegateConnection.h"
#include "platform/ios/rendering/InternalOpenGLESRenderingDataSource.h"

#include <functional>
#include <memory>

namespace ovrix::ios {

class InternalOpenGLESRenderingDataSourceConnector : public ovrix::sdk::InternalOpenGLESRenderingDataSource,
      public RenderingDelegateConnection<OXInternalOpenGLESRenderingProtocol>,
      public std::enable_shared_from_this<InternalOpenGLESRenderingDataSourceConnector> {
public:
    using RenderingDelegateConnection::RenderingDelegateConnection;

    // The handlers hold the connector weakly: once it is gone they do nothing.
    std::function<void()> getInternalUpdateHandler() override;
    // The display link's timestamp and duration are not passed on.
    std::function<void(double, double)> getInternalDrawHandler() override;

private:
    void runUpdateBlock() const;
    void runDrawBlock() const;
};

}  // namespace ovrix::ios
