#pragma once

// One render target drawn by one driver: a view hands its layer here, the renderer hands it on to
// the driver. As the driver's delegate it passes the frames on to its own delegate, and images
// taken of a frame on the main queue.

#include "platform/compat/foundation/NSError.h"
#include "platform/ios/rendering/OXDriver.h"
#include "platform/ios/rendering/OXDriverDelegate.h"

#include <functional>
#include <memory>

class CALayer;
class OXRendererDelegate;
class OXRenderTarget;
class UIImage;

class OXRenderer : public OXDriverDelegate, public std::enable_shared_from_this<OXRenderer> {
public:
    // initWithDriver:andTarget:
    OXRenderer(std::shared_ptr<OXDriver> driver, std::shared_ptr<OXRenderTarget> target);
    // Clears the driver's delegate if it was this renderer.
    ~OXRenderer() override;

    void setLayer(std::shared_ptr<CALayer> layer);
    // Starts the driver; always YES (the driver's start cannot fail), `error` is never written.
    bool startRenderingWithTargetFrameRate(int64_t targetFrameRate, OXDriver::InitBlock initBlock,
                                           OXDriver::RenderBlock renderBlock, OXDriver::FinishBlock finishBlock,
                                           NSError* error = nullptr);
    void pauseRendering(bool pause);

    const std::shared_ptr<OXDriver>& currentRenderDriver() const { return _driver; }
    const std::shared_ptr<OXRenderTarget>& currentRenderTarget() const { return _target; }
    std::weak_ptr<OXRendererDelegate> delegate() const;
    void setDelegate(std::weak_ptr<OXRendererDelegate> delegate);
    std::function<void()> renderingBlock() const;
    void setRenderingBlock(std::function<void()> block);

    void driverWillRenderNewFrameAtTime(OXDriver* driver, double time, double duration) override;
    void driverDidRenderNewFrame(OXDriver* driver) override;
    // Hands the image to the delegate on the main queue, if the renderer and its delegate still
    // exist then.
    void driverDidGenerateImageFromFrame(OXDriver* driver, std::shared_ptr<UIImage> image);

private:
    const std::shared_ptr<OXDriver> _driver;
    const std::shared_ptr<OXRenderTarget> _target;
    // Under the renderer's lock.
    std::weak_ptr<OXRendererDelegate> _delegate;
    std::function<void()> _renderingBlock;
};
