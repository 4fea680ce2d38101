/*
 * Keeps a driver's render target, frame rates, delegate, current layer and three loop blocks.
 * Every getter and setter except renderTarget takes the driver's recursive lock, so subclasses may
 * call them while they already hold it. Getters hand out copies of the blocks, while the protected
 * run methods call the stored blocks in place and rely on the caller holding the lock.
 */
#include "platform/ios/rendering/OXDriver.h"

#include "platform/compat/foundation/NSException.h"
#include "platform/compat/quartzcore/CALayer.h"
#include "platform/ios/rendering/OXRenderTarget.h"

#include <mutex>
#include <utility>

OXDriver::OXDriver(std::shared_ptr<OXRenderTarget> renderTarget, int64_t maximumFrameRate)
    : _renderTarget(std::move(renderTarget)), _maximumFrameRate(maximumFrameRate) {
    // The target is const and never checked again: every later use dereferences it.
    if (!_renderTarget) {
        NSException::raise(NSInvalidArgumentException, "OXDriver needs a render target");
    }
}

void OXDriver::startRenderingWithTargetFrameRate(int64_t targetFrameRate, InitBlock initBlock,
                                                 RenderBlock renderBlock, FinishBlock finishBlock) {
    {
        std::lock_guard<std::recursive_mutex> lock(synchronizedMutex());
        _targetFrameRate = targetFrameRate;
        _initBlock = std::move(initBlock);
        _renderBlock = std::move(renderBlock);
        _finishBlock = std::move(finishBlock);
    }
    // Runs outside the driver's lock and on every call, also when a subclass is already rendering.
    _renderTarget->setupBasis();
}

void OXDriver::pauseRendering(bool pause) {
    _renderTarget->pauseRendering(pause);
}

void OXDriver::setLayer(std::shared_ptr<CALayer> layer) {
    setCurrentLayer(std::move(layer));
}

// For example a maximum of 60 and a target of 30 give 2, a target of 25 also gives 2 after
// truncation, and a target of 0 or less gives 1 without dividing.
int64_t OXDriver::frameIntervalFromTargetFrameRate(int64_t targetFrameRate, int64_t maximumFrameRate) {
    if (targetFrameRate <= 0) {
        return 1;
    }
    return maximumFrameRate / targetFrameRate;
}

OXDriver::InitBlock OXDriver::initBlock() const {
    std::lock_guard<std::recursive_mutex> lock(synchronizedMutex());
    // A copy, so the caller can run it after the lock is released even if a later start replaces
    // the stored block.
    return _initBlock;
}

OXDriver::RenderBlock OXDriver::renderBlock() const {
    std::lock_guard<std::recursive_mutex> lock(synchronizedMutex());
    return _renderBlock;
}

OXDriver::FinishBlock OXDriver::finishBlock() const {
    std::lock_guard<std::recursive_mutex> lock(synchronizedMutex());
    return _finishBlock;
}

std::weak_ptr<OXDriverDelegate> OXDriver::driverDelegate() const {
    std::lock_guard<std::recursive_mutex> lock(synchronizedMutex());
    return _driverDelegate;
}

void OXDriver::setDriverDelegate(std::weak_ptr<OXDriverDelegate> delegate) {
    std::lock_guard<std::recursive_mutex> lock(synchronizedMutex());
    _driverDelegate = std::move(delegate);
}

int64_t OXDriver::maximumFrameRate() const {
    std::lock_guard<std::recursive_mutex> lock(synchronizedMutex());
    return _maximumFrameRate;
}

int64_t OXDriver::targetFrameRate() const {
    std::lock_guard<std::recursive_mutex> lock(synchronizedMutex());
    return _targetFrameRate;
}

std::shared_ptr<CALayer> OXDriver::currentLayer() const {
    std::lock_guard<std::recursive_mutex> lock(synchronizedMutex());
    // Null once the layer has been released elsewhere.
    return _layer.lock();
}

void OXDriver::setCurrentLayer(std::shared_ptr<CALayer> layer) {
    std::lock_guard<std::recursive_mutex> lock(synchronizedMutex());
    _layer = std::move(layer);
}

void OXDriver::runInitBlock() {
    // An empty block is skipped; holding the driver's lock keeps a concurrent start from replacing
    // the block while it runs, since start assigns under the same lock.
    if (_initBlock) {
        _initBlock();
    }
}

void OXDriver::runRenderBlock(const std::shared_ptr<CADisplayLink>& displayLink) {
    if (_renderBlock) {
        _renderBlock(displayLink);
    }
}

void OXDriver::runFinishBlock() {
    if (_finishBlock) {
        _finishBlock();
    }
}
