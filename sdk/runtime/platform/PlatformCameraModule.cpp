/*
 * Implements the platform camera module as a thin layer over the camera bridge, which is held in
 * an atomic pointer, plus field-of-view math. Each bridge call first loads that pointer and does
 * nothing when it is null, so the module can be built and driven before the SDK object stores a
 * bridge. Connecting wires the bridge's handlers to the module's virtual do-operations. The
 * module's own camera parameters serve the field-of-view read and the change handlers.
 */
#include "sdk/runtime/platform/PlatformCameraModule.h"

#include "sdk/runtime/bridges/UniversalCameraInterface.h"

#include <cmath>
#include <utility>

namespace ovrix::sdk {

using universal_sdk::UniversalCameraInterface;

namespace {

constexpr float kPi = 3.1415927f;

// 180 degrees maps to kPi and 90 to kPi / 2.
float degreesToRadians(float degrees) {
    return degrees / 180.0f * kPi;
}

float radiansToDegrees(float radians) {
    return radians / kPi * 180.0f;
}

}  // namespace

// The component is held by reference, not owned, so it must outlive this module.
PlatformCameraModule::PlatformCameraModule(OvrixPlatformComponent& component) : _component(component) {}

// Only stores the pointer; handlers are installed only by doConnect, so a bridge stored after
// doConnect ran stays unwired until the next connect.
void PlatformCameraModule::setCameraInterface(UniversalCameraInterface* cameraInterface) {
    _cameraInterface.store(cameraInterface);
}

CameraParameters& PlatformCameraModule::getCameraParameters() {
    return _cameraParameters;
}

void PlatformCameraModule::doConnect() {
    UniversalCameraInterface* bridge = getCameraInterface();
    if (bridge == nullptr) {
        return;
    }
    bridge->connect();
    // Each handler captures this and calls a virtual, so the bridge reaches the platform's
    // override while the handler stays installed. Start and stop completions are moved into the
    // override, which then owns them.
    bridge->setSetupHandler([this] { doSetup(); });
    bridge->setStartHandler([this](std::function<void(bool)> completion) { doStart(std::move(completion)); });
    bridge->setStopHandler([this](std::function<void(bool)> completion) { doStop(std::move(completion)); });
    bridge->setTeardownHandler([this] { doTeardown(); });
    bridge->setEnableAsyncCameraHandlers([this] { doEnableAsyncHandlers(); });
    bridge->setForceAsyncHandlersCancellation([this] { doForceAsyncHandlersCancellation(); });
}

void PlatformCameraModule::doDisconnect() {
    UniversalCameraInterface* bridge = getCameraInterface();
    if (bridge == nullptr) {
        return;
    }
    bridge->disconnect();
    bridge->setSetupHandler(nullptr);
    bridge->setStartHandler(nullptr);
    bridge->setStopHandler(nullptr);
}

void PlatformCameraModule::doConnect(CameraParameters& parameters) {
    doConnect();
    if (UniversalCameraInterface* bridge = getCameraInterface()) {
        // The parameters get the address of the bridge's own camera values, not a copy, so later
        // changes on the bridge show through them; without a bridge they are left untouched.
        parameters.setInternalCameraParameters(&bridge->getInternalCameraParameters());
    }
}

void PlatformCameraModule::setEnabled(bool enabled) {
    if (UniversalCameraInterface* bridge = getCameraInterface()) {
        bridge->platformCameraModuleChangedEnabledState(enabled);
    }
}

void PlatformCameraModule::setCameraDataOutputHandler(std::function<void(ManagedCameraFrame&)> handler) {
    if (UniversalCameraInterface* bridge = getCameraInterface()) {
        bridge->setCameraDataOutputHandler(std::move(handler));
    }
}

void PlatformCameraModule::setFieldOfViewCorrectionHandler(std::function<float(float)> handler) {
    if (UniversalCameraInterface* bridge = getCameraInterface()) {
        bridge->setFieldOfViewCorrectionHandler(std::move(handler));
    }
}

RingBuffer PlatformCameraModule::createRingBuffer(unsigned int capacity) {
    UniversalCameraInterface* bridge = getCameraInterface();
    // Without a bridge the facade is built over nullptr rather than failing, and no ring is made.
    return RingBuffer(bridge != nullptr ? bridge->createRingBufferInternal(capacity) : nullptr);
}

// Reads this module's own parameters, not the bridge, so it answers even before a bridge is
// stored.
float PlatformCameraModule::getFieldOfView() const {
    return _cameraParameters.getCameraToSurfaceCorrectedFieldOfView();
}

void PlatformCameraModule::setFieldOfViewChangedHandler(std::function<void(float)> handler) {
    // Registers on this module's own parameters, so it works with no bridge stored; the id is this
    // module's address.
    _cameraParameters.addCameraToSurfaceCorrectedFieldOfViewChangedHandler(handlerId(), std::move(handler));
}

void PlatformCameraModule::setCameraFrameSizeChangedHandler(std::function<void(const Size<int>&)> handler) {
    _cameraParameters.addCameraFrameSizeChangedHandler(handlerId(), std::move(handler));
}

void PlatformCameraModule::notifyNewUnmanagedCameraFrame(const CameraFrame& frame) const {
    if (UniversalCameraInterface* bridge = getCameraInterface()) {
        // The bridge evaluates the frame's colour metadata before it is notified of the frame.
        bridge->evaluateNewFrameMetaData(frame.getColorMetadata());
        bridge->notifyNewCameraFrame(frame);
    }
}

void PlatformCameraModule::notifyNewUnmanagedCameraFrames(const std::vector<CameraFrame>& frames) const {
    if (UniversalCameraInterface* bridge = getCameraInterface()) {
        // For several frames, the bridge picks which metadata to evaluate. An empty vector still
        // reaches both calls, because nothing checks its size here.
        bridge->evaluateNewFramesMetaData(frames);
        bridge->notifyNewCameraFrames(frames);
    }
}

float PlatformCameraModule::convertVerticalToHorizontalFieldOfView(float verticalFov, float aspectRatio) {
    // The half-angle's tangent is scaled by the aspect ratio. For example, vertical 1.047 rad
    // (60°) at 16/9: tan 0.577 × 1.778 = 1.026, atan gives 0.798, doubled gives about 1.596 rad,
    // roughly 91.5°.
    return 2.0f * std::atan(std::tan(verticalFov * 0.5f) * aspectRatio);
}

float PlatformCameraModule::convertHorizontalToVerticalFieldOfView(float horizontalFov, float aspectRatio) {
    // Inverse of the conversion above, dividing by the aspect ratio instead: 1.596 rad at 16/9
    // gives back about 1.047 rad.
    return 2.0f * std::atan(std::tan(horizontalFov * 0.5f) * (1.0f / aspectRatio));
}

float PlatformCameraModule::convertVerticalToHorizontalFieldOfViewInDegrees(float verticalFov, float aspectRatio) {
    // Converts to radians, applies the radian formula and converts back, so 60 at 16/9 returns
    // about 91.5.
    return radiansToDegrees(convertVerticalToHorizontalFieldOfView(degreesToRadians(verticalFov), aspectRatio));
}

float PlatformCameraModule::convertHorizontalToVerticalFieldOfViewInDegrees(float horizontalFov, float aspectRatio) {
    return radiansToDegrees(convertHorizontalToVerticalFieldOfView(degreesToRadians(horizontalFov), aspectRatio));
}

}  // namespace ovrix::sdk
