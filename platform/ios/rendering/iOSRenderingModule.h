#pragma once

// The platform rendering module the SDK core connects to its runtime bridge: render start,
// resume, suspend and stop reach the rendering system, and each tick's render call draws the
// camera image and the rendering plug-in modules; the update before the core's update does
// nothing.

#include "platform/ios/camera/textures/frames/RenderingParameters.h"
#include "platform/ios/rendering/AppleRenderingModuleInternal.h"
#include "sdk/runtime/platform/PlatformRenderingModule.h"

namespace ovrix::ios {

class iOSRenderingModule : public sdk::PlatformRenderingModule {
public:
    iOSRenderingModule(sdk::OvrixPlatformComponent& component, apple::AppleRenderingModuleInternal& internal);

    using sdk::PlatformRenderingModule::connect;
    using sdk::PlatformRenderingModule::disconnect;
    using sdk::PlatformRenderingModule::doConnect;
    using sdk::PlatformRenderingModule::doDisconnect;

    sdk::RenderingAPI getActiveRenderingAPI() const override { return _renderingParameters.getActiveRenderingAPI(); }
    // The six render handlers into the bridge, then the rendering system's connect.
    void connect(universal_sdk::PlatformRuntimeInterface* runtimeInterface) override;
    // The six handlers removed, then the rendering system's disconnect.
    void disconnect(universal_sdk::PlatformRuntimeInterface* runtimeInterface) override;
    sdk::CallStatus doStart() override;
    void doResume() override;
    void doUpdate() override {}
    void doBeginRender() override;
    void doSuspend() override;
    void doStop() override;

    const sdk::RenderingParameters& getRenderingParameters() const { return _renderingParameters; }

private:
    apple::AppleRenderingModuleInternal& _internal;
    sdk::RenderingParameters _renderingParameters;
};

}  // namespace ovrix::ios
