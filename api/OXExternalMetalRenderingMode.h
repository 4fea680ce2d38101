#pragma once

// Metal rendering into the app's own view from the app's own render loop: at every start the mode
// checks the app's view rectangle and hands the app an update and a draw handler (the draw handler
// taking the frame's encoder) to call once per frame.

#include "api/OXExternalMetalRenderingProtocol.h"
#include "api/OXMetalRenderingMode.h"

#include <memory>

namespace ovrix::ios {
class ExternalMetalRenderingDataSourceConnector;
template <typename System>
class RenderingSystemPerComponent;
}  // namespace ovrix::ios
namespace ovrix::sdk {
class ExternalMetalRenderingSystem;
}

class OXExternalMetalRenderingMode : public OXMetalRenderingMode,
                                     public std::enable_shared_from_this<OXExternalMetalRenderingMode> {
public:
    // The mode, holding `delegate` weakly.
    static std::shared_ptr<OXExternalMetalRenderingMode> initWithDelegate(
        std::weak_ptr<OXExternalMetalRenderingProtocol> delegate);
    ~OXExternalMetalRenderingMode() override;

    std::shared_ptr<OXExternalMetalRenderingProtocol> internalDelegate() const { return _internalDelegate.lock(); }
    std::shared_ptr<OXExternalMetalRenderingProtocol> delegate() const { return internalDelegate(); }
    const std::shared_ptr<ovrix::ios::ExternalMetalRenderingDataSourceConnector>& dataSourceConnector() const {
        return _dataSourceConnector;
    }

    // Empty until created.
    const std::shared_ptr<ovrix::sdk::ExternalMetalRenderingSystem>& underlyingExternalMetalRenderingSystem() const;

    std::shared_ptr<ovrix::sdk::RenderingSystem> createRenderingSystem(
        ovrix::ios::iOSComponentConfiguration* configuration) override;
    void finishInitialization(const std::shared_ptr<OXNativeSDKManager>& manager) override;
    // YES after handing the app its update and draw handlers and the view's size to the manager;
    // NO with error 1092 when the app's view rectangle is not positive (or the delegate is gone).
    bool validate(const std::shared_ptr<OXNativeSDKManager>& manager, NSError* error = nullptr) override;

private:
    explicit OXExternalMetalRenderingMode(std::weak_ptr<OXExternalMetalRenderingProtocol> delegate);

    const std::weak_ptr<OXExternalMetalRenderingProtocol> _internalDelegate;
    const std::shared_ptr<ovrix::ios::ExternalMetalRenderingDataSourceConnector> _dataSourceConnector;
    // The SDK's rendering system, out of this header so that it stays the SDK's own.
    const std::unique_ptr<ovrix::ios::RenderingSystemPerComponent<ovrix::sdk::ExternalMetalRenderingSystem>>
        _underlyingExternalMetalRenderingSystem;
};
