/*
 * Connects a view's layer and the caller's frame blocks to a driver, and acts as that driver's
 * delegate, passing each frame notification on to the renderer's own weakly held delegate. Images
 * taken of a frame reach the delegate later, on the main queue. The delegate and rendering block
 * are guarded by the renderer's recursive lock, while the driver and target are fixed at
 * construction.
 */
#include "platform/ios/rendering/OXRenderer.h"

#include "platform/compat/dispatch/queue.h"
#include "platform/compat/foundation/NSException.h"
#include "platform/compat/foundation/message.h"
#include "platform/ios/rendering/OXRenderTarget.h"
#include "platform/ios/rendering/OXRendererDelegate.h"

#include <mutex>
#include <utility>

OXRenderer::OXRenderer(std::shared_ptr<OXDriver> driver, std::shared_ptr<OXRenderTarget> target)
    : _driver(std::move(driver)), _target(std::move(target)) {
    // Neither may be missing; because both members are const, the other methods rely on them being
    // non-null.
    if (!_driver || !_target) {
        NSException::raise(NSInvalidArgumentException, "OXRenderer needs a driver and a render target");
    }
}

OXRenderer::~OXRenderer() {
    // While this renderer is destroyed, a delegate reference to it has already expired.
    if (_driver->driverDelegate().expired()) {
        _driver->setDriverDelegate({});
    }
}

void OXRenderer::setLayer(std::shared_ptr<CALayer> layer) {
    _driver->setLayer(std::move(layer));
}

bool OXRenderer::startRenderingWithTargetFrameRate(int64_t targetFrameRate, OXDriver::InitBlock initBlock,
                                                   OXDriver::RenderBlock renderBlock,
                                                   OXDriver::FinishBlock finishBlock, NSError* /*error*/) {
    // The error argument is never written, and the call always returns true.
    _driver->startRenderingWithTargetFrameRate(targetFrameRate, std::move(initBlock), std::move(renderBlock),
                                               std::move(finishBlock));
    return true;
}

void OXRenderer::pauseRendering(bool pause) {
    _driver->pauseRendering(pause);
}

std::weak_ptr<OXRendererDelegate> OXRenderer::delegate() const {
    std::lock_guard<std::recursive_mutex> lock(synchronizedMutex());
    // Returns a copy of the weak reference, so callers lock it outside the mutex.
    return _delegate;
}

void OXRenderer::setDelegate(std::weak_ptr<OXRendererDelegate> delegate) {
    std::lock_guard<std::recursive_mutex> lock(synchronizedMutex());
    _delegate = std::move(delegate);
}

std::function<void()> OXRenderer::renderingBlock() const {
    std::lock_guard<std::recursive_mutex> lock(synchronizedMutex());
    return _renderingBlock;
}

void OXRenderer::setRenderingBlock(std::function<void()> block) {
    std::lock_guard<std::recursive_mutex> lock(synchronizedMutex());
    _renderingBlock = std::move(block);
}

void OXRenderer::driverWillRenderNewFrameAtTime(OXDriver* /*driver*/, double time, double duration) {
    // delegate() releases the lock before the message, so the delegate may call back into the
    // renderer.
    ovrix::compat::message(delegate(), [&](OXRendererDelegate& d) { d.rendererWillRenderNewFrameAtTime(this, time, duration); });
}

void OXRenderer::driverDidRenderNewFrame(OXDriver* /*driver*/) {
    ovrix::compat::message(delegate(), [&](OXRendererDelegate& d) { d.rendererDidRenderFrame(this); });
}

void OXRenderer::driverDidGenerateImageFromFrame(OXDriver* /*driver*/, std::shared_ptr<UIImage> image) {
    // weak_from_this needs the renderer to be owned by a shared_ptr; without one, the reference is
    // empty and the image is dropped. The weak reference also keeps a queued block from holding
    // the renderer alive.
    std::weak_ptr<OXRenderer> weakRenderer = weak_from_this();
    dispatch_async(dispatch_get_main_queue(), [weakRenderer, image = std::move(image)] {
        if (std::shared_ptr<OXRenderer> renderer = weakRenderer.lock()) {
            ovrix::compat::message(renderer->delegate(), [&](OXRendererDelegate& d) {
                d.rendererDidGenerateImageFromFrame(renderer.get(), image);
            });
        }
    });
}
