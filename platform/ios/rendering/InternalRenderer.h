#pragma once

// The render loop an internal rendering system owns: a GCD driver on the render queue drawing
// into the system's render target through an OXRenderer. Start builds the render thread at the
// preferred frame rate, resume lets frames run, suspend pauses the driver (the frame in flight
// finished) and stop pauses it for good (the target releases its basis). A derived renderer
// draws each frame while resumed and must call stop() in its destructor, before its own part is
// gone.
//
// The flags and the frame rate are atomic: they are written on the caller's thread and read on
// the render queue.

#include "platform/ios/rendering/Renderer.h"

#include <atomic>
#include <memory>

class CADisplayLink;
class OXGCDDriver;
class OXRenderTarget;
class OXRenderer;

namespace ovrix::sdk {
class OvrixPlatformComponent;
}

namespace ovrix::apple {

class AppleSystemResourceManager;

class InternalRenderer : public Renderer {
public:
    static constexpr long kMaximumFrameRate = 60;

    // The render queue is made anew under its identifier in the resources' queue registry.
    InternalRenderer(sdk::OvrixPlatformComponent& component, AppleSystemResourceManager& manager,
                     std::shared_ptr<OXRenderTarget> renderTarget);
    ~InternalRenderer() override;

    void configure() override {}
    sdk::CallStatus start() override;
    void resume() override { _resumed.store(true); }
    void suspend() override;
    void stop() override;
    // While started, a new rate stops the driver and starts it again at that rate (resumed again
    // only when it was); the rate it has already changes nothing.
    void setPreferredFramesPerSecond(unsigned framesPerSecond);
    unsigned getPreferredFramesPerSecond() const { return _preferredFramesPerSecond.load(); }

    bool isStarted() const { return _started.load(); }
    bool isResumed() const { return _resumed.load(); }
    const std::shared_ptr<OXRenderer>& getRenderer() const { return _renderer; }
    const std::shared_ptr<OXGCDDriver>& getDriver() const { return _driver; }

protected:
    // One frame on the render queue, between the target's begin and end, while resumed.
    virtual void renderFrame(const CADisplayLink& displayLink) = 0;
    // The core's update and draw through the platform component's runtime module.
    void updateCore();
    void drawCore();

private:
    sdk::OvrixPlatformComponent& _component;
    std::shared_ptr<OXGCDDriver> _driver;
    std::shared_ptr<OXRenderer> _renderer;
    std::atomic<unsigned> _preferredFramesPerSecond{30};
    std::atomic<bool> _started{false};
    std::atomic<bool> _resumed{false};
};

}  // namespace ovrix::apple
