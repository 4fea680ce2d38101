/*
 * Supplies the camera context from a settable handler. The handler is copied under the mutex and
 * called outside it, so a handler that itself sets a new handler does not deadlock. A missing
 * handler, or one returning null, raises.
 */
#include "platform/ios/camera/textures/OXVideoCameraSystemOpenGLESConnector.h"

#include "platform/compat/foundation/NSException.h"

OXVideoCameraSystemOpenGLESConnector::ContextTransferHandler OXVideoCameraSystemOpenGLESConnector::contextTransferHandler()
    const {
    const std::lock_guard<std::mutex> lock(_mutex);
    return _contextTransferHandler;
}

void OXVideoCameraSystemOpenGLESConnector::setEAGLContextTransferHandler(ContextTransferHandler handler) {
    const std::lock_guard<std::mutex> lock(_mutex);
    _contextTransferHandler = std::move(handler);
}

std::shared_ptr<EAGLContext> OXVideoCameraSystemOpenGLESConnector::eaglContextForVideoCameraSystem(OXVideoCameraSystem*) {
    const ContextTransferHandler handler = contextTransferHandler();
    std::shared_ptr<EAGLContext> context = handler ? handler() : nullptr;
    if (!context) {
        NSException::raise(NSInternalInconsistencyException, "Invalid parameter not satisfying: context");
    }
    return context;
}
