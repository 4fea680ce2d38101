#pragma once

// Metal rendering into the SDK's own view from the SDK's own render loop, which asks the app's
// delegate once per frame for its update and draw blocks.

#include "api/OXInternalMetalRenderingProtocol.h"
#include "api/OXMetalRenderingMode.h"

#include <memory>

namespace ovrix::ios {
class InternalMetalRenderingDataSourceConnector;
template <typename System>
class RenderingSystemPerComponent;
}  // namespace ovrix::ios
namespace ovrix::sdk {
class InternalMetalRenderingSystem;
}

class OXInternalMetalRenderingMode : public OXMetalRenderingMode {
public:
    // The mode, holding `delegate` weakly.
    static std::shared_ptr<OXInternalMetalRenderingMode> initWithDelegate(
        std::weak_ptr<OXInternalMetalRenderingProtocol> delegate);
    ~OXInternalMetalRenderingMode() override;

    std::shared_ptr<OXInternalMetalRenderingProtocol> internalDelegate() const { return _internalDelegate.lock(); }
    std::shared_ptr<OXInternalMetalRenderingProtocol> delegate() const { return internalDelegate(); }
    const std::shared_ptr<ovrix::ios::InternalMetalRenderingDataSourceConnector>& dataSourceConnector() const {
        return _dataSourceConnector;
    }

    // Empty until created.
    const std::shared_ptr<ovrix::sdk::InternalMetalRenderingSystem>& underlyingInternalMetalRenderingSystem() const;

    std::shared_ptr<ovrix::sdk::RenderingSystem> createRenderingSystem(
        ovrix::ios::iOSComponentConfiguration* configuration) override;
    // Takes the system's view (weakly) and lets the connector know the SDK object.
    void finishInitialization(const std::shared_ptr<OXNativeSDKManager>& manager) override;
    // Nothing to check: the SDK owns the view.
    bool validate(const std::shared_ptr<OXNativeSDKManager>& manager, NSError* error = nullptr) override;
    // The render loop runs at the configuration's target frame rate.
    void applyStartupConfiguration(const std::shared_ptr<OXNativeSDKStartupConfiguration>& configuration) override;
    std::shared_ptr<OXMetalView> metalView() const override { return _metalView.lock(); }

private:
    explicit OXInternalMetalRenderingMode(std::weak_ptr<OXInternalMetalRenderingProtocol> delegate);

    const std::weak_ptr<OXInternalMetalRenderingProtocol> _internalDelegate;
    std::weak_ptr<OXMetalView> _metalView;
    const std::shared_ptr<ovrix::ios::InternalMetalRenderingDataSourceConnector> _dataSourceConnector;
    // The SDK's rendering system, out of this header so that it stays the SDK's own.
    const std::unique_ptr<ovrix::ios::RenderingSystemPerComponent<ovrix::sdk::InternalMetalRenderingSystem>>
        _underlyingInternalMetalRenderingSystem;
};
