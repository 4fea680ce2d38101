/*
 * Builds the update and draw handlers of the render loop as closures that hold the connector only
 * weakly. When a handler is called, it locks the connector, fetches the delegate's current block
 * and runs it. The draw handler passes on the frame's render command encoder.
 */
#include "api/InternalMetalRenderingDataSourceConnector.h"

namespace ovrix::ios {

std::function<void()> InternalMetalRenderingDataSourceConnector::getInternalUpdateHandler() {
    // weak_from_this works only when the connector is owned by a shared_ptr. Otherwise the weak
    // pointer is empty and the handler never runs anything.
    return [weakSelf = weak_from_this()] {
        if (const auto self = weakSelf.lock()) {
            self->runUpdateBlock();
        }
    };
}

std::function<void(std::shared_ptr<MTLRenderCommandEncoder>)>
InternalMetalRenderingDataSourceConnector::getInternalDrawHandler() {
    // The encoder goes unchanged to the delegate's draw block for this frame.
    return [weakSelf = weak_from_this()](std::shared_ptr<MTLRenderCommandEncoder> encoder) {
        if (const auto self = weakSelf.lock()) {
            self->runDrawBlock(encoder);
        }
    };
}

void InternalMetalRenderingDataSourceConnector::runUpdateBlock() const {
    const std::shared_ptr<OXInternalMetalRenderingProtocol> d = delegate();
    if (!d) {
        return;
    }
    // The block is fetched on every call rather than cached, so a block the app replaces takes
    // effect from the next frame. An empty function is skipped.
    if (const std::function<void()> block = d->ovrixNativeSDKNeedsExternalMetalUpdateHandler(nativeSDK().get())) {
        block();
    }
}

void InternalMetalRenderingDataSourceConnector::runDrawBlock(
    const std::shared_ptr<MTLRenderCommandEncoder>& encoder) const {
    const std::shared_ptr<OXInternalMetalRenderingProtocol> d = delegate();
    if (!d) {
        return;
    }
    if (const auto block = d->ovrixNativeSDKNeedsExternalMetalDrawHandler(nativeSDK().get())) {
        block(encoder);
    }
}

}  // namespace ovrix::ios
