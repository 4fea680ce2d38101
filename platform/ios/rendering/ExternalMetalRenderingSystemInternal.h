#pragma once

// The Metal rendering system of an app with its own Metal render loop: connect adopts the app's
// device (and its pixel format) for the whole component when the data source gives one, else
// draws with the platform's device; the app calls the update and draw handlers it hands out.
// Those handlers hold the system weakly: once it is gone, or while it is not connected, they do
// nothing.

#include "platform/ios/camera/textures/frames/RenderingParametersInternal.h"
#include "platform/ios/rendering/ExternalMetalRenderingDataSource.h"
#include "platform/ios/rendering/MetalRenderingSystemInternal.h"

#include <functional>
#include <memory>

class MTLRenderCommandEncoder;

namespace ovrix::apple {

class ExternalMetalRenderer;

class ExternalMetalRenderingSystemInternal : public MetalRenderingSystemInternal {
public:
    static constexpr int kNoMetalDeviceCode = 1094;
    static constexpr char kErrorDomain[] = "com.ovrix.rendering_system.metal";
    static constexpr char kNoMetalDeviceMessage[] = "Unable to start Metal rendering without proper Metal device.";

    // The data source must be given (std::invalid_argument otherwise).
    explicit ExternalMetalRenderingSystemInternal(std::shared_ptr<sdk::ExternalMetalRenderingDataSource> dataSource);
    ~ExternalMetalRenderingSystemInternal() override;

    universal_sdk::RenderingParametersInternal& getRenderingParametersInternal() override { return _parameters; }
    void connect(sdk::OvrixPlatformComponent& component, AppleSystemResourceManager& manager,
                 AppleCameraModuleInternal& appleCamera, sdk::CameraParameters& camera,
                 sdk::RuntimeParameters& runtime, sdk::TrackingParameters& tracking) override;
    // Fails with 1094 when the context has no device.
    sdk::CallStatus start() override;
    void resume() override {}
    void suspend() override {}

    std::weak_ptr<ExternalMetalRenderer> getRenderer() const { return _renderer; }
    std::function<void()> getExternalUpdateHandler();
    std::function<void(std::shared_ptr<MTLRenderCommandEncoder>)> getExternalDrawHandler();

private:
    const std::shared_ptr<sdk::ExternalMetalRenderingDataSource> _dataSource;
    universal_sdk::RenderingParametersInternal _parameters;
    std::shared_ptr<ExternalMetalRenderer> _renderer;
};

}  // namespace ovrix::apple
