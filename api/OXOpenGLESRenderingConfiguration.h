#pragma once

// Rendering with OpenGL ES in the way its mode says.

#include "api/OXOpenGLESRenderingMode.h"
#include "api/OXRenderingConfiguration.h"

#include <memory>

class OXOpenGLESRenderingConfiguration : public OXRenderingConfiguration {
public:
    // A nil mode is allowed: such a configuration is unavailable and renders nothing.
    explicit OXOpenGLESRenderingConfiguration(std::shared_ptr<OXOpenGLESRenderingMode> mode);

    const std::shared_ptr<OXOpenGLESRenderingMode>& openGLESRenderingMode() const {
        return _internalOpenGLESRenderingMode;
    }
    std::shared_ptr<OXEAGLView> eaglView() const;
    std::shared_ptr<UIView> view() const override;

    void finishInitialization(const std::shared_ptr<OXNativeSDKManager>& manager) override;
    std::shared_ptr<ovrix::sdk::RenderingSystem> createRenderingSystem(
        ovrix::ios::iOSComponentConfiguration* configuration) override;
    bool validate(const std::shared_ptr<OXNativeSDKManager>& manager, NSError* error = nullptr) override;
    void applyStartupConfiguration(const std::shared_ptr<OXNativeSDKStartupConfiguration>& configuration) override;
    // YES when an OpenGL ES context of the mode's version can be made here.
    bool isAvailableForCurrentDevice() const override;

private:
    const std::shared_ptr<OXOpenGLESRenderingMode> _internalOpenGLESRenderingMode;
};
