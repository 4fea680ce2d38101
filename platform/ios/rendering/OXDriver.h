#pragma once

// The base of the render loop drivers: one render target, the blocks a started loop runs (an
// initialisation, a render block per display-link tick, a finish) and the frame rates. Made with
// std::make_shared: the blocks a driver posts hold it weakly.
//
// The blocks, the frame rates, the delegate and the layer are kept under the driver's
// @synchronized lock, which the drivers also hold while a frame, an initialisation or a finish
// runs; the target is set once.

#include "platform/compat/foundation/NSObject.h"

#include <cstdint>
#include <functional>
#include <memory>

class CADisplayLink;
class CALayer;
class OXDriverDelegate;
class OXRenderTarget;

class OXDriver : public virtual NSObject, public std::enable_shared_from_this<OXDriver> {
public:
    using InitBlock = std::function<void()>;
    using RenderBlock = std::function<void(std::shared_ptr<CADisplayLink>)>;
    using FinishBlock = std::function<void()>;

    // The target frame rate starts at 30.
    OXDriver(std::shared_ptr<OXRenderTarget> renderTarget, int64_t maximumFrameRate);

    // Keeps the frame rate and the blocks, then asks the target for its basis.
    virtual void startRenderingWithTargetFrameRate(int64_t targetFrameRate, InitBlock initBlock,
                                                   RenderBlock renderBlock, FinishBlock finishBlock);
    // Forwards to the render target.
    virtual void pauseRendering(bool pause);
    // Makes `layer` the current layer.
    virtual void setLayer(std::shared_ptr<CALayer> layer);

    // The maximum over the target frame rate (integer division); 1 for a target that is not
    // positive.
    static int64_t frameIntervalFromTargetFrameRate(int64_t targetFrameRate, int64_t maximumFrameRate);

    const std::shared_ptr<OXRenderTarget>& renderTarget() const { return _renderTarget; }
    InitBlock initBlock() const;
    RenderBlock renderBlock() const;
    FinishBlock finishBlock() const;
    std::weak_ptr<OXDriverDelegate> driverDelegate() const;
    void setDriverDelegate(std::weak_ptr<OXDriverDelegate> delegate);
    int64_t maximumFrameRate() const;
    int64_t targetFrameRate() const;
    // The layer last handed over (held weakly).
    std::shared_ptr<CALayer> currentLayer() const;
    void setCurrentLayer(std::shared_ptr<CALayer> layer);

protected:
    // Run the stored blocks without copying them; the caller holds the driver's lock.
    void runInitBlock();
    void runRenderBlock(const std::shared_ptr<CADisplayLink>& displayLink);
    void runFinishBlock();

    template <typename Driver>
    std::weak_ptr<Driver> weakSelf() {
        return std::static_pointer_cast<Driver>(shared_from_this());
    }

private:
    const std::shared_ptr<OXRenderTarget> _renderTarget;
    InitBlock _initBlock;
    RenderBlock _renderBlock;
    FinishBlock _finishBlock;
    std::weak_ptr<OXDriverDelegate> _driverDelegate;
    int64_t _maximumFrameRate;
    int64_t _targetFrameRate = 30;
    std::weak_ptr<CALayer> _layer;
};
