#pragma once

// OpenGL ES rendering into the app's own view from the app's own render loop: at every start the
// mode checks the app's view rectangle and hands the app an update and a draw handler to call
// once per frame.

#include "api/ExternalOpenGLESRenderingDataSourceConnector.h"
#include "api/OXExternalOpenGLESRenderingProtocol.h"
#include "api/OXOpenGLESRenderingMode.h"

#include <memory>

class OXExternalOpenGLESRenderingMode : public OXOpenGLESRenderingMode,
                                        public std::enable_shared_from_this<OXExternalOpenGLESRenderingMode> {
public:
    // The mode for OpenGL ES `version` 2 or 3 (nil for any other), holding `delegate` weakly.
    static std::shared_ptr<OXExternalOpenGLESRenderingMode> initWithDelegate(
        std::weak_ptr<OXExternalOpenGLESRenderingProtocol> delegate, NSUInteger version);

    std::shared_ptr<OXExternalOpenGLESRenderingProtocol> renderingDelegate() const { return _renderingDelegate.lock(); }
    std::shared_ptr<OXExternalOpenGLESRenderingProtocol> delegate() const { return renderingDelegate(); }
    const std::shared_ptr<ovrix::ios::ExternalOpenGLESRenderingDataSourceConnector>& dataSourceConnector() const {
        return _dataSourceConnector;
    }

    void finishInitialization(const std::shared_ptr<OXNativeSDKManager>& manager) override;
    // YES after handing the app its update and draw handlers and the view's size to the manager;
    // NO with error 1092 when the app's view rectangle is not positive (or the delegate is gone).
    bool validate(const std::shared_ptr<OXNativeSDKManager>& manager, NSError* error = nullptr) override;

private:
    OXExternalOpenGLESRenderingMode(std::weak_ptr<OXExternalOpenGLESRenderingProtocol> delegate, NSUInteger version);

    // Run by the handlers the app holds, while the mode lives. The mode has no rendering system yet
    // to hand the frame to, so they do nothing more.
    void updateFrame();
    void drawFrame();

    const std::weak_ptr<OXExternalOpenGLESRenderingProtocol> _renderingDelegate;
    const std::shared_ptr<ovrix::ios::ExternalOpenGLESRenderingDataSourceConnector> _dataSourceConnector;
};
