#include "api/OXMetalRenderingMode.h"

#include "api/TargetFrameRate.h"

void OXMetalRenderingMode::finishInitialization(const std::shared_ptr<OXNativeSDKManager>&) {}

bool OXMetalRenderingMode::validate(const std::shared_ptr<OXNativeSDKManager>&, NSError*) {
    return false;
}

void OXMetalRenderingMode::applyStartupConfiguration(const std::shared_ptr<OXNativeSDKStartupConfiguration>&) {}

std::shared_ptr<OXMetalView> OXMetalRenderingMode::metalView() const {
    return nullptr;
}

NSInteger OXMetalRenderingMode::resolveTargetFrameRate(CMTime frameDuration) {
    return ovrix::ios::resolveTargetFramesPerSecond(frameDuration);
}
