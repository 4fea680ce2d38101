#pragma once

// OpenGL ES rendering into the app's own view from the app's own render loop: at every start the
// mode checks the app's view rectangle and hands the app an update and a draw handler to call
// once per frame.

#include "api/OXExternalOpenGLESRenderingProtocol.h"
#include "api/OXOpenGLESRenderingMode.h"

#include <memory>

namespace ovrix::ios {
class ExternalOpenGLESRenderingDataSourceConnector;
template <typename System>
class RenderingSystemPerComponent;
}  // namespace ovrix::ios
namespace ovrix::sdk {
class ExternalOpenGLESRenderingSystem;
}

class OXExternalOpenGLESRenderingMode : public OXOpenGLESRenderingMode,
                                        public std::enable_shared_from_this<OXExternalOpenGLESRenderingMode> {
public:
    // The mode for OpenGL ES `version` 2 or 3 (nil for any other), holding `delegate` weakly.
    static std::shared_ptr<OXExternalOpenGLESRenderingMode> initWithDelegate(
        std::weak_ptr<OXExternalOpenGLESRenderingProtocol> delegate, NSUInteger version);
    ~OXExternalOpenGLESRenderingMode() override;

    std::shared_ptr<OXExternalOpenGLESRenderingProtocol> renderingDelegate() const { return _renderingDelegate.lock(); }
    std::shared_ptr<OXExternalOpenGLESRenderingProtocol> delegate() const { return renderingDelegate(); }
    const std::shared_ptr<ovrix::ios::ExternalOpenGLESRenderingDataSourceConnector>& dataSourceConnector() const {
        return _dataSourceConnector;
    }

    // Empty until created.
    const std::shared_ptr<ovrix::sdk::ExternalOpenGLESRenderingSystem>& underlyingExternalOpenGLESRenderingSystem()
        const;

    std::shared_ptr<ovrix::sdk::RenderingSystem> createRenderingSystem(
        ovrix::ios::iOSComponentConfiguration* configuration) override;
    void finishInitialization(const std::shared_ptr<OXNativeSDKManager>& manager) override;
    // YES after handing the app its update and draw handlers and the view's size to the manager;
    // NO with error 1092 when the app's view rectangle is not positive (or the delegate is gone).
    bool validate(const std::shared_ptr<OXNativeSDKManager>& manager, NSError* error = nullptr) override;
    // The camera image goes into the app's texture when the configuration names one, else into the
    // app's current frame buffer.
    void applyStartupConfiguration(const std::shared_ptr<OXNativeSDKStartupConfiguration>& configuration) override;

private:
    OXExternalOpenGLESRenderingMode(std::weak_ptr<OXExternalOpenGLESRenderingProtocol> delegate, NSUInteger version);

    const std::weak_ptr<OXExternalOpenGLESRenderingProtocol> _renderingDelegate;
    const std::shared_ptr<ovrix::ios::ExternalOpenGLESRenderingDataSourceConnector> _dataSourceConnector;
    // The SDK's rendering system, out of this header so that it stays the SDK's own.
    const std::unique_ptr<ovrix::ios::RenderingSystemPerComponent<ovrix::sdk::ExternalOpenGLESRenderingSystem>>
        _underlyingExternalOpenGLESRenderingSystem;
};
