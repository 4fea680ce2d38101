#pragma once

// The Metal rendering system with a render loop of its own: it draws with the platform's Metal
// device into an OXMetalView's layer, on the render queue, and calls the app's update and draw
// handlers every frame.

#include "platform/ios/camera/textures/frames/RenderingParametersInternal.h"
#include "platform/ios/rendering/InternalMetalRenderingDataSource.h"
#include "platform/ios/rendering/MetalRenderingSystemInternal.h"

#include <atomic>
#include <functional>
#include <memory>

class OXMetalView;
class UIImage;

namespace ovrix::apple {

class InternalMetalRenderer;

class InternalMetalRenderingSystemInternal : public MetalRenderingSystemInternal {
public:
    // The data source must be given (std::invalid_argument otherwise).
    InternalMetalRenderingSystemInternal(unsigned preferredFramesPerSecond,
                                         std::shared_ptr<sdk::InternalMetalRenderingDataSource> dataSource);
    ~InternalMetalRenderingSystemInternal() override;

    universal_sdk::RenderingParametersInternal& getRenderingParametersInternal() override { return _parameters; }
    void connect(sdk::OvrixPlatformComponent& component, AppleSystemResourceManager& manager,
                 AppleCameraModuleInternal& appleCamera, sdk::CameraParameters& camera,
                 sdk::RuntimeParameters& runtime, sdk::TrackingParameters& tracking) override;
    // The renderer's (nothing before connect; start then succeeds with nothing to run).
    sdk::CallStatus start() override;
    void resume() override;
    void suspend() override;
    void stop() override;

    std::shared_ptr<InternalMetalRenderer> getRenderer() const { return _renderer; }
    // Kept, and passed to the renderer when there is one (which restarts its loop if started).
    void setPreferredFramesPerSecond(unsigned framesPerSecond);
    // Nil before connect.
    std::shared_ptr<OXMetalView> getMetalView();
    // Handed to the render target, which answers it with the next presented frame.
    void captureImage(std::function<void(UIImage*)> handler);

private:
    const std::shared_ptr<sdk::InternalMetalRenderingDataSource> _dataSource;
    universal_sdk::RenderingParametersInternal _parameters;
    std::shared_ptr<InternalMetalRenderer> _renderer;
};

}  // namespace ovrix::apple
