/*
 * Forwards each rendering-configuration call to the OpenGL ES mode it was built with, and answers
 * a nil mode on its own: no view, no rendering system, validation NO, setup calls that do nothing,
 * and unavailable. The mode is fixed at construction, so every call sees the same one.
 */
#include "api/OXOpenGLESRenderingConfiguration.h"

#include "platform/ios/rendering/OpenGLESRenderingSystem.h"
#include "platform/ios/rendering/OXEAGLView.h"

#include <utility>

OXOpenGLESRenderingConfiguration::OXOpenGLESRenderingConfiguration(std::shared_ptr<OXOpenGLESRenderingMode> mode)
    : _internalOpenGLESRenderingMode(std::move(mode)) {}

std::shared_ptr<OXEAGLView> OXOpenGLESRenderingConfiguration::eaglView() const {
    return _internalOpenGLESRenderingMode ? _internalOpenGLESRenderingMode->eaglView() : nullptr;
}

std::shared_ptr<UIView> OXOpenGLESRenderingConfiguration::view() const {
    // The mode's view, upcast; nil when there is no mode or the mode has no view yet.
    return eaglView();
}

void OXOpenGLESRenderingConfiguration::finishInitialization(const std::shared_ptr<OXNativeSDKManager>& manager) {
    if (_internalOpenGLESRenderingMode) {
        _internalOpenGLESRenderingMode->finishInitialization(manager);
    }
}

std::shared_ptr<ovrix::sdk::RenderingSystem> OXOpenGLESRenderingConfiguration::createRenderingSystem(
    ovrix::ios::iOSComponentConfiguration* configuration) {
    return _internalOpenGLESRenderingMode ? _internalOpenGLESRenderingMode->createRenderingSystem(configuration)
                                          : nullptr;
}

bool OXOpenGLESRenderingConfiguration::validate(const std::shared_ptr<OXNativeSDKManager>& manager, NSError* error) {
    // A nil mode answers NO and leaves `error` untouched.
    return _internalOpenGLESRenderingMode && _internalOpenGLESRenderingMode->validate(manager, error);
}

void OXOpenGLESRenderingConfiguration::applyStartupConfiguration(
    const std::shared_ptr<OXNativeSDKStartupConfiguration>& configuration) {
    if (_internalOpenGLESRenderingMode) {
        _internalOpenGLESRenderingMode->applyStartupConfiguration(configuration);
    }
}

bool OXOpenGLESRenderingConfiguration::isAvailableForCurrentDevice() const {
    if (!_internalOpenGLESRenderingMode) {
        return false;
    }
    // The mode's version picks the API that is checked: 3 checks OpenGL ES 3, and a bare mode's 0
    // checks OpenGL ES 2.
    return ovrix::sdk::OpenGLESRenderingSystem::isAvailable(
        OXOpenGLESRenderingMode::convertOpenGLESRenderingAPI(_internalOpenGLESRenderingMode->version()));
}
