#pragma once

// OpenGL ES rendering into the SDK's own view from the SDK's own render loop, which asks the app's
// delegate once per frame for its update and draw blocks.

#include "api/OXInternalOpenGLESRenderingProtocol.h"
#include "api/OXOpenGLESRenderingMode.h"

#include <memory>

namespace ovrix::ios {
class InternalOpenGLESRenderingDataSourceConnector;
template <typename System>
class RenderingSystemPerComponent;
}  // namespace ovrix::ios
namespace ovrix::sdk {
class InternalOpenGLESRenderingSystem;
}

class OXInternalOpenGLESRenderingMode : public OXOpenGLESRenderingMode {
public:
    // The mode for OpenGL ES `version` 2 or 3 (nil for any other), holding `delegate` weakly.
    static std::shared_ptr<OXInternalOpenGLESRenderingMode> initWithDelegate(
        std::weak_ptr<OXInternalOpenGLESRenderingProtocol> delegate, NSUInteger version);
    ~OXInternalOpenGLESRenderingMode() override;

    std::shared_ptr<OXInternalOpenGLESRenderingProtocol> renderingDelegate() const { return _renderingDelegate.lock(); }
    std::shared_ptr<OXInternalOpenGLESRenderingProtocol> delegate() const { return renderingDelegate(); }
    const std::shared_ptr<ovrix::ios::InternalOpenGLESRenderingDataSourceConnector>& dataSourceConnector() const {
        return _dataSourceConnector;
    }

    // Empty until created.
    const std::shared_ptr<ovrix::sdk::InternalOpenGLESRenderingSystem>& underlyingInternalOpenGLESRenderingSystem()
        const;

    std::shared_ptr<ovrix::sdk::RenderingSystem> createRenderingSystem(
        ovrix::ios::iOSComponentConfiguration* configuration) override;
    // Takes the system's view (weakly) and lets the connector know the SDK object.
    void finishInitialization(const std::shared_ptr<OXNativeSDKManager>& manager) override;
    // Nothing to check: the SDK owns the view.
    bool validate(const std::shared_ptr<OXNativeSDKManager>& manager, NSError* error = nullptr) override;
    // The render loop runs at the configuration's target frame rate.
    void applyStartupConfiguration(const std::shared_ptr<OXNativeSDKStartupConfiguration>& configuration) override;
    std::shared_ptr<OXEAGLView> eaglView() const override { return _eaglView.lock(); }

private:
    OXInternalOpenGLESRenderingMode(std::weak_ptr<OXInternalOpenGLESRenderingProtocol> delegate, NSUInteger version);

    const std::weak_ptr<OXInternalOpenGLESRenderingProtocol> _renderingDelegate;
    std::weak_ptr<OXEAGLView> _eaglView;
    const std::shared_ptr<ovrix::ios::InternalOpenGLESRenderingDataSourceConnector> _dataSourceConnector;
    // The SDK's rendering system, out of this header so that it stays the SDK's own.
    const std::unique_ptr<ovrix::ios::RenderingSystemPerComponent<ovrix::sdk::InternalOpenGLESRenderingSystem>>
        _underlyingInternalOpenGLESRenderingSystem;
};
