#pragma once

// The render loop on the caller's run loop: a display link added to the run loop of the thread
// that starts the driver (common modes) draws one frame per tick there. A new layer is applied at
// the next tick (the target's surface is rebuilt on it). It runs no initialisation or finish block.

#include "platform/ios/rendering/OXDriver.h"

#include <atomic>
#include <memory>

class OXSingleThreadedDriver : public OXDriver {
public:
    OXSingleThreadedDriver(std::shared_ptr<OXRenderTarget> renderTarget, int64_t maximumFrameRate);
    ~OXSingleThreadedDriver() override;

    void startRenderingWithTargetFrameRate(int64_t targetFrameRate, InitBlock initBlock, RenderBlock renderBlock,
                                           FinishBlock finishBlock) override;
    // The target's pause, then the display link is invalidated.
    void pauseRendering(bool pause) override;
    void setLayer(std::shared_ptr<CALayer> layer) override;
    // A pause with NO, then the basis is released.
    void teardown();
    // Rebuilds the target's surface on the current layer.
    void handleRotate();
    // One frame (the display link's tick).
    void triggerDrawFrame(const std::shared_ptr<CADisplayLink>& displayLink);

    std::shared_ptr<CADisplayLink> displayLink() const;
    bool shouldHandleRotate() const { return _shouldHandleRotate; }

private:
    std::atomic<bool> _shouldHandleRotate{true};
    // Under the driver's lock.
    std::shared_ptr<CADisplayLink> _displayLink;
};
