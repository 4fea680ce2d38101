/*
 * Default behaviour of a mode: every hook does nothing and every query answers nil or NO, so only
 * subclasses that override them render. The static helpers convert a version to the rendering API
 * and a frame duration to frames per second.
 */
#include "api/OXOpenGLESRenderingMode.h"

#include "api/TargetFrameRate.h"
#include "platform/ios/rendering/RenderingSystem.h"

void OXOpenGLESRenderingMode::finishInitialization(const std::shared_ptr<OXNativeSDKManager>&) {}

std::shared_ptr<ovrix::sdk::RenderingSystem> OXOpenGLESRenderingMode::createRenderingSystem(
    ovrix::ios::iOSComponentConfiguration*) {
    return nullptr;
}

bool OXOpenGLESRenderingMode::validate(const std::shared_ptr<OXNativeSDKManager>&, NSError*) {
    return false;
}

void OXOpenGLESRenderingMode::applyStartupConfiguration(const std::shared_ptr<OXNativeSDKStartupConfiguration>&) {}

std::shared_ptr<OXEAGLView> OXOpenGLESRenderingMode::eaglView() const {
    return nullptr;
}

ovrix::sdk::OpenGLESRenderingAPI OXOpenGLESRenderingMode::convertOpenGLESRenderingAPI(NSUInteger version) {
    return version == 3 ? ovrix::sdk::OpenGLESRenderingAPI::OpenGLES3 : ovrix::sdk::OpenGLESRenderingAPI::OpenGLES2;
}

NSInteger OXOpenGLESRenderingMode::resolveTargetFrameRate(CMTime frameDuration) {
    // Delegates to the platform's frame-rate resolution.
    return ovrix::ios::resolveTargetFramesPerSecond(frameDuration);
}
