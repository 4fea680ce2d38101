/*
 * Drives rendering from the run loop of the thread that starts it. A display link scheduled there
 * calls triggerDrawFrame on each tick, and each frame is drawn into the render target while the
 * driver's recursive lock is held. setLayer only raises a flag, so the next tick rebuilds the
 * surface before it draws. Pausing and teardown remove the display link, so a later start makes a
 * fresh one.
 */
#include "platform/ios/rendering/OXSingleThreadedDriver.h"

#include "platform/compat/foundation/NSRunLoop.h"
#include "platform/compat/foundation/message.h"
#include "platform/compat/quartzcore/CADisplayLink.h"
#include "platform/compat/quartzcore/CALayer.h"
#include "platform/compat/uikit/UIScreen.h"
#include "platform/ios/rendering/OXDriverDelegate.h"
#include "platform/ios/rendering/OXRenderTarget.h"

#include <mutex>
#include <utility>

OXSingleThreadedDriver::OXSingleThreadedDriver(std::shared_ptr<OXRenderTarget> renderTarget,
                                               int64_t maximumFrameRate)
    : OXDriver(std::move(renderTarget), maximumFrameRate) {}

OXSingleThreadedDriver::~OXSingleThreadedDriver() {
    teardown();
}

void OXSingleThreadedDriver::startRenderingWithTargetFrameRate(int64_t targetFrameRate, InitBlock initBlock,
                                                               RenderBlock renderBlock, FinishBlock finishBlock) {
    OXDriver::startRenderingWithTargetFrameRate(targetFrameRate, std::move(initBlock), std::move(renderBlock),
                                                std::move(finishBlock));
    std::lock_guard<std::recursive_mutex> lock(synchronizedMutex());
    // A second start while a display link exists keeps that link and its frame rate.
    if (_displayLink) {
        return;
    }
    // The tick holds only a weak pointer, so the display link does not keep the driver alive; a
    // tick after the driver is gone does nothing.
    std::weak_ptr<OXSingleThreadedDriver> weakDriver = weakSelf<OXSingleThreadedDriver>();
    CADisplayLink::Action tick = [weakDriver](const std::shared_ptr<CADisplayLink>& link) {
        if (std::shared_ptr<OXSingleThreadedDriver> driver = weakDriver.lock()) {
            driver->triggerDrawFrame(link);
        }
    };
    std::shared_ptr<UIScreen> screen = UIScreen::mainScreen();
    _displayLink = screen ? screen->displayLinkWithTarget(std::move(tick))
                          : CADisplayLink::displayLinkWithTarget(std::move(tick));
    _displayLink->setPreferredFramesPerSecond(static_cast<NSInteger>(targetFrameRate));
    // Ticks are delivered on the calling thread's run loop in every common mode.
    _displayLink->addToRunLoop(NSRunLoop::currentRunLoop(), NSRunLoopCommonModes);
}

void OXSingleThreadedDriver::pauseRendering(bool pause) {
    OXDriver::pauseRendering(pause);
    std::shared_ptr<CADisplayLink> displayLink;
    {
        std::lock_guard<std::recursive_mutex> lock(synchronizedMutex());
        displayLink = std::move(_displayLink);
    }
    if (displayLink) {
        displayLink->invalidate();
    }
}

void OXSingleThreadedDriver::setLayer(std::shared_ptr<CALayer> layer) {
    _shouldHandleRotate = true;
    OXDriver::setLayer(std::move(layer));
}

void OXSingleThreadedDriver::teardown() {
    // This is called from the destructor, so this class's own pauseRendering runs and the link is
    // invalidated before the basis is released.
    pauseRendering(false);
    renderTarget()->disableBasis();
}

void OXSingleThreadedDriver::handleRotate() {
    OXRenderTarget& target = *renderTarget();
    target.enableBasis();
    target.clear();
    target.setLayer(currentLayer());
    target.disableBasis();
    _shouldHandleRotate = false;
}

void OXSingleThreadedDriver::triggerDrawFrame(const std::shared_ptr<CADisplayLink>& displayLink) {
    std::lock_guard<std::recursive_mutex> lock(synchronizedMutex());
    std::weak_ptr<OXDriverDelegate> delegate = driverDelegate();
    // The recursive lock lets delegate callbacks re-enter the driver on this thread, for example
    // through displayLink().
    ovrix::compat::message(delegate, [&](OXDriverDelegate& d) {
        d.driverWillRenderNewFrameAtTime(this, displayLink->timestamp(), displayLink->duration());
    });
    // A pending layer change is applied before begin, so this frame draws into the rebuilt
    // surface.
    if (_shouldHandleRotate) {
        handleRotate();
    }
    OXRenderTarget& target = *renderTarget();
    target.enableBasis();
    target.begin();
    runRenderBlock(displayLink);
    target.end();
    target.present();
    target.disableBasis();
    ovrix::compat::message(delegate, [&](OXDriverDelegate& d) { d.driverDidRenderNewFrame(this); });
}

std::shared_ptr<CADisplayLink> OXSingleThreadedDriver::displayLink() const {
    std::lock_guard<std::recursive_mutex> lock(synchronizedMutex());
    return _displayLink;
}
