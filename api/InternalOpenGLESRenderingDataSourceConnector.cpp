/*
 * Builds the update and draw handlers of the OpenGL ES render loop as closures that hold the
 * connector only weakly. On each call a handler locks the connector, fetches the delegate's
 * current block and runs it. Nothing happens when the connector, the delegate or the block is
 * missing.
 */
#include "api/InternalOpenGLESRenderingDataSourceConnector.h"

namespace ovrix::ios {

std::function<void()> InternalOpenGLESRenderingDataSourceConnector::getInternalUpdateHandler() {
    return [weakSelf = weak_from_this()] {
        if (const auto self = weakSelf.lock()) {
            self->runUpdateBlock();
        }
    };
}

std::function<void(double, double)> InternalOpenGLESRenderingDataSourceConnector::getInternalDrawHandler() {
    // The two doubles are accepted only to fit the handler type. The delegate's draw block takes
    // no arguments.
    return [weakSelf = weak_from_this()](double, double) {
        if (const auto self = weakSelf.lock()) {
            self->runDrawBlock();
        }
    };
}

void InternalOpenGLESRenderingDataSourceConnector::runUpdateBlock() const {
    const std::shared_ptr<OXInternalOpenGLESRenderingProtocol> d = delegate();
    if (!d) {
        return;
    }
    // The block is fetched anew on every frame, and an empty function is skipped.
    if (const std::function<void()> block = d->ovrixNativeSDKNeedsExternalOpenGLESUpdateHandler(nativeSDK().get())) {
        block();
    }
}

void InternalOpenGLESRenderingDataSourceConnector::runDrawBlock() const {
    const std::shared_ptr<OXInternalOpenGLESRenderingProtocol> d = delegate();
    if (!d) {
        return;
    }
    if (const std::function<void()> block = d->ovrixNativeSDKNeedsExternalOpenGLESDrawHandler(nativeSDK().get())) {
        block();
    }
}

}  // namespace ovrix::ios
