/*
 * Adapts the platform camera module to the internal camera module. Nearly every method forwards
 * straight to _internal, moving handlers along. The constructor routes the internal module's
 * camera frames back into notifyNewUnmanagedCameraFrame through a SafeCallback over
 * _frameNotifier, and the destructor clears that route again. connect also hands the module's
 * camera parameters to the internal module.
 */
#include "platform/ios/camera/iOSCameraModule.h"

#include "common/core/SafeCallback.h"

#include <utility>

namespace ovrix::ios {

iOSCameraModule::iOSCameraModule(sdk::OvrixPlatformComponent& component, iOSCameraModuleInternal& internal)
    : PlatformCameraModule(component), _internal(internal) {
    // The notifier captures this, so it must not be called once the module has been destroyed.
    _frameNotifier.set([this](const sdk::CameraFrame& frame) { notifyNewUnmanagedCameraFrame(frame); });
    // The internal module gets a SafeCallback copy over _frameNotifier, not the lambda that
    // captures this.
    _internal.setCameraFrameNotifier(
        [notifier = common_code::SafeCallback<std::function<void(const sdk::CameraFrame&)>>(_frameNotifier)](
            const sdk::CameraFrame& frame) { notifier.call(frame); });
}

iOSCameraModule::~iOSCameraModule() {
    // This runs before _frameNotifier is destroyed, so the internal module stops being handed
    // frames while the module is still whole.
    _internal.setCameraFrameNotifier(nullptr);
}

void iOSCameraModule::connect() {
    doConnect(_cameraParameters);
    // The same parameters doConnect received are passed on only after it returns.
    _internal.setCameraParameters(_cameraParameters);
}

void iOSCameraModule::disconnect() {
    doDisconnect();
}

void iOSCameraModule::setCameraInterface(universal_sdk::UniversalCameraInterface* cameraInterface) {
    // Only the base behaviour runs; nothing is forwarded to the internal module.
    PlatformCameraModule::setCameraInterface(cameraInterface);
}

void iOSCameraModule::doSetup() {
    _internal.setup();
}

void iOSCameraModule::doStart(std::function<void(bool)> completion) {
    // Starting maps to startCamera, and the completion is moved through unchanged.
    _internal.startCamera(std::move(completion));
}

void iOSCameraModule::doStop(std::function<void(bool)> completion) {
    _internal.stop(std::move(completion));
}

void iOSCameraModule::doTeardown() {
    _internal.teardown();
}

void iOSCameraModule::doEnableAsyncHandlers() {
    _internal.enableAsyncCompletionHandlers();
}

void iOSCameraModule::doForceAsyncHandlersCancellation() {
    _internal.forceAsyncCompletionHandlersCancellation();
}

AuthorizationStatus iOSCameraModule::getAuthorizationStatus() const {
    return _internal.getAuthorizationStatus();
}

void iOSCameraModule::requestAccess(std::function<void()> grantedHandler, std::function<void()> deniedHandler) {
    _internal.requestAccess(std::move(grantedHandler), std::move(deniedHandler));
}

void iOSCameraModule::getAvailableCameras(std::function<int(std::unordered_set<iOSCamera*>)> camerasHandler,
                                          std::function<void(sdk::Error&)> errorHandler) {
    // The camera set and any error come straight from the internal module's search.
    _internal.getAvailableCameras(std::move(camerasHandler), std::move(errorHandler));
}

void iOSCameraModule::findCameraMatchingCharacteristics(sdk::CameraPosition position, sdk::CameraResolution resolution,
                                                        sdk::CameraFrameRate frameRate,
                                                        sdk::CameraResolutionMatchMode matchMode,
                                                        std::function<void(iOSCamera*)> successHandler,
                                                        std::function<void(sdk::Error&)> errorHandler) {
    _internal.findCameraMatchingCharacteristics(position, resolution, frameRate, matchMode, std::move(successHandler),
                                                std::move(errorHandler));
}

sdk::CallStatus iOSCameraModule::setActiveCamera(iOSCamera* camera) {
    return _internal.setActiveCamera(camera);
}

iOSCamera* iOSCameraModule::getActiveCamera() const {
    return _internal.getActiveCamera();
}

// The settings are moved to the internal module, which decides when they run.
void iOSCameraModule::applyAtNextSample(std::function<void(iOSCameraControls&)> settings) {
    _internal.applyAtNextSample(std::move(settings));
}

void iOSCameraModule::setLifecycleHandlers(std::function<void()> startedHandler, std::function<void()> stoppedHandler,
                                           std::function<void(const sdk::Error&)> errorHandler) {
    // The three handlers are stored by the internal module as its external lifecycle handlers.
    _internal.setExternalLifecycleHandlers(std::move(startedHandler), std::move(stoppedHandler),
                                           std::move(errorHandler));
}

}  // namespace ovrix::ios
