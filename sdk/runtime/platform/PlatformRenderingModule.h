#pragma once

#include "common/core/CallStatus.h"
#include "sdk/runtime/platform/PlatformModule.h"
#include "sdk/runtime/platform/RenderingAPI.h"

namespace ovrix::universal_sdk {
class PlatformRuntimeInterface;
}

namespace ovrix::sdk {

class OvrixPlatformComponent;

// The platform's drawing. It is connected with the runtime bridge, whose render handlers it
// installs: start, resume, suspend, stop, the update before the SDK core's update and the
// render call before the SDK core's draw (doBeginRender; doEndRender is for the platform's
// own use). Disconnecting removes all six.
class PlatformRenderingModule : public PlatformModule {
public:
    explicit PlatformRenderingModule(OvrixPlatformComponent& component);

    // Connected with the runtime bridge instead: these do nothing.
    void connect() override {}
    void disconnect() override {}
    // A derived module must call the overloads taking the runtime bridge: these raise
    // std::logic_error.
    void doConnect() override;
    void doDisconnect() override;

    virtual RenderingAPIs getSupportedRenderingAPIs();
    virtual RenderingAPI getActiveRenderingAPI() const;
    virtual void connect(universal_sdk::PlatformRuntimeInterface* runtimeInterface) = 0;
    virtual void disconnect(universal_sdk::PlatformRuntimeInterface* runtimeInterface) = 0;
    // Install, or remove, the six render handlers; nothing for a null bridge.
    virtual void doConnect(universal_sdk::PlatformRuntimeInterface* runtimeInterface);
    virtual void doDisconnect(universal_sdk::PlatformRuntimeInterface* runtimeInterface);
    // The drawing's lifecycle, for the platform to override: start succeeds, the rest do
    // nothing.
    virtual CallStatus doStart();
    virtual void doResume() {}
    virtual void doUpdate() {}
    virtual void doBeginRender() {}
    virtual void doEndRender() {}
    virtual void doSuspend() {}
    virtual void doStop() {}

protected:
    OvrixPlatformComponent& getComponent() { return _component; }

private:
    OvrixPlatformComponent& _component;
};

}  // namespace ovrix::sdk
