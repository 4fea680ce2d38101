#pragma once

// Rendering with Metal in the way its mode says.

#include "api/OXMetalRenderingMode.h"
#include "api/OXRenderingConfiguration.h"

#include <memory>

class OXMetalRenderingConfiguration : public OXRenderingConfiguration {
public:
    // A nil mode is allowed: such a configuration is unavailable and renders nothing.
    explicit OXMetalRenderingConfiguration(std::shared_ptr<OXMetalRenderingMode> mode);

    std::shared_ptr<OXMetalRenderingMode> metalRenderingMode() const { return _internalMetalRenderingMode; }
    void setMetalRenderingMode(std::shared_ptr<OXMetalRenderingMode> mode);
    std::shared_ptr<OXMetalView> metalView() const;
    std::shared_ptr<UIView> view() const override;

    void finishInitialization(const std::shared_ptr<OXNativeSDKManager>& manager) override;
    std::shared_ptr<ovrix::sdk::RenderingSystem> createRenderingSystem(
        ovrix::ios::iOSComponentConfiguration* configuration) override;
    bool validate(const std::shared_ptr<OXNativeSDKManager>& manager, NSError* error = nullptr) override;
    void applyStartupConfiguration(const std::shared_ptr<OXNativeSDKStartupConfiguration>& configuration) override;
    // YES when the system's default Metal device can be made here.
    bool isAvailableForCurrentDevice() const override;

private:
    std::shared_ptr<OXMetalRenderingMode> _internalMetalRenderingMode;
};
