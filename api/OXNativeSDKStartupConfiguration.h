#pragma once

// The startup configuration an app fills in when it starts the SDK: the camera settings, plus
// the OpenGL ES texture into which an app that renders externally wants the camera image drawn.

#include "platform/ios/camera/capture/OXStartupConfiguration.h"

#include <cstdint>
#include <memory>

class OXNativeSDKStartupConfiguration : public OXStartupConfiguration {
public:
    // init: the camera defaults and texture 0.
    OXNativeSDKStartupConfiguration() = default;

    // 0: the camera image is drawn into the app's current frame buffer; any other texture name:
    // into that texture (external OpenGL ES rendering only). A copy() has 0 again.
    uint32_t cameraRenderingTargetTexture() const { return _cameraRenderingTargetTexture; }
    void setCameraRenderingTargetTexture(uint32_t texture) { _cameraRenderingTargetTexture = texture; }

protected:
    std::shared_ptr<OXStartupConfiguration> makeConfigurationOfSameClass() const override;

private:
    uint32_t _cameraRenderingTargetTexture = 0;
};
