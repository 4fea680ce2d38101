/*
 * Supplies the default behaviour of a Metal mode. Each hook does nothing, creates no system, fails
 * validation and offers no view, so only subclasses render.
 */
#include "api/OXMetalRenderingMode.h"

#include "api/TargetFrameRate.h"
#include "platform/ios/rendering/RenderingSystem.h"

void OXMetalRenderingMode::finishInitialization(const std::shared_ptr<OXNativeSDKManager>&) {}

std::shared_ptr<ovrix::sdk::RenderingSystem> OXMetalRenderingMode::createRenderingSystem(
    ovrix::ios::iOSComponentConfiguration*) {
    return nullptr;
}

bool OXMetalRenderingMode::validate(const std::shared_ptr<OXNativeSDKManager>&, NSError*) {
    return false;
}

void OXMetalRenderingMode::applyStartupConfiguration(const std::shared_ptr<OXNativeSDKStartupConfiguration>&) {}

std::shared_ptr<OXMetalView> OXMetalRenderingMode::metalView() const {
    return nullptr;
}

NSInteger OXMetalRenderingMode::resolveTargetFrameRate(CMTime frameDuration) {
    // Delegates to the platform helper that turns a frame duration into frames per second.
    return ovrix::ios::resolveTargetFramesPerSecond(frameDuration);
}
