/*
 * Relays camera control calls, and the frames coming back from the Camera service, to the handlers
 * the platform installed, and turns each frame's metadata into camera parameters. Metadata is
 * compared with the previous frame's, kept in _lastMetadata, so a parameter is written only when
 * it changes. A new horizontal field of view, like a new surface scaling or angle from the runtime
 * parameters, leads to correctFieldOfView. That method rotates the value by the frame's aspect,
 * then passes it through the correction handler. The metadata, scaling, angle and correction
 * handler all sit under the camera parameters' recursive mutex, and connect must be paired with
 * disconnect before destruction because the registered lambdas capture this.
 */
#include "sdk/runtime/bridges/UniversalCameraInterface.h"

#include "sdk/runtime/parameters/RuntimeParameters.h"

#include <cmath>
#include <utility>

namespace ovrix::universal_sdk {

using ovrix::sdk::CameraFrame;
using ovrix::sdk::ColorCameraFrameMetadata;
using ovrix::sdk::ManagedCameraFrame;
using ovrix::sdk::Scale2D;
using ovrix::sdk::Size;

namespace {

// Single-precision pi for the degree and radian conversions below.
constexpr float kPi = 3.1415927f;

// The metadata of no frame yet: every real frame differs from it.
ColorCameraFrameMetadata noMetadata() {
    // A field of view of -1 and a size of -1 by -1 differ from any real frame's, so the first
    // frame sets both; its position is set only if it is not Unspecified.
    return ColorCameraFrameMetadata(-1.0f, Size<int>{-1, -1}, ovrix::sdk::CameraPosition::Unspecified,
                                    ovrix::sdk::ColorSpace::YuvNv21, 0);
}

// Which frame of a group describes the camera: type 1 first, then 2, 3, 0, any other.
int metadataPriority(ovrix::sdk::CameraType type) {
    // Higher wins: for types {0, 2, 1} the ranks are 0, 2 and 3, so the type 1 frame is chosen. An
    // unlisted type ranks -1 and is picked only when no frame is listed.
    switch (static_cast<int>(type)) {
        case 0:
            return 0;
        case 1:
            return 3;
        case 2:
            return 2;
        case 3:
            return 1;
        default:
            return -1;
    }
}

// Divides the tangent of the half-angle by scaleY: 90 with scaleY 1 stays 90, while 90 with scaleY
// 2 gives 2·atan(0.5) ≈ 53.1 degrees.
float fitToSurface(float fov, float scaleY) {
    return 2.0f * std::atan(std::tan(fov / 180.0f * kPi * 0.5f) / scaleY) / kPi * 180.0f;
}

}  // namespace

UniversalCameraInterface::UniversalCameraInterface(PlatformComponentInterface& component)
    : _component(component),
      _lastMetadata(noMetadata()),
      _fieldOfViewCorrectionHandler(getDefaultCameraFieldOfViewCorrectionHandler()) {}

UniversalCameraInterface::~UniversalCameraInterface() = default;

void UniversalCameraInterface::setup() {
    _setupHandler.call();
}

void UniversalCameraInterface::start(Completion completion) {
    // When no start handler took the call, a given completion hears false at once; an empty
    // completion is not called.
    if (!_startHandler.call(completion) && completion) {
        completion(false);
    }
}

void UniversalCameraInterface::stop(Completion completion) {
    if (!_stopHandler.call(completion) && completion) {
        completion(false);
    }
}

void UniversalCameraInterface::teardown() {
    _teardownHandler.call();
}

void UniversalCameraInterface::enableAsyncHandlers() {
    _enableAsyncHandler.call();
}

void UniversalCameraInterface::forceAsyncHandlersCancellation() {
    _forceAsyncCancellationHandler.call();
}

void UniversalCameraInterface::newCameraFrameAvailable(ManagedCameraFrame& frame) {
    _platformModuleFrameHandler.call(frame);
    _cameraDataFrameHandler.call(frame);
    // A copy of `frame`, not a new managed frame: a consumer that keeps it asks for the same
    // deep copy as the Camera service's consumers.
    std::vector<ManagedCameraFrame> frames{frame};
    _platformModuleFramesHandler.call(frames);
    _cameraDataFramesHandler.call(frames);
    // This call may come from outside the Camera service's delivery, which would make the copy
    // only later: make it now, while the producer's memory is valid (made once either way).
    for (ManagedCameraFrame& kept : frames) {
        kept.lockForCopy();
        kept.copyIfNeeded();
        kept.unlockAfterCopy();
    }
}

void UniversalCameraInterface::newCameraFramesAvailable(std::vector<ManagedCameraFrame>& frames) {
    _platformModuleFramesHandler.call(frames);
    _cameraDataFramesHandler.call(frames);
    // The multiple-frames handlers see even an empty list; only the single-frame handlers need a
    // front frame, hence the check between them.
    if (frames.empty()) {
        return;
    }
    _platformModuleFrameHandler.call(frames.front());
    _cameraDataFrameHandler.call(frames.front());
}

void UniversalCameraInterface::setPlatformCameraModuleDataOutputHandler(FrameHandler handler) {
    _platformModuleFrameHandler.set(std::move(handler));
}

void UniversalCameraInterface::setPlatformCameraModuleDataOutputHandlerMultipleFrames(FramesHandler handler) {
    _platformModuleFramesHandler.set(std::move(handler));
}

void UniversalCameraInterface::setCameraDataOutputHandler(FrameHandler handler) {
    _cameraDataFrameHandler.set(std::move(handler));
}

void UniversalCameraInterface::setCameraDataOutputHandlerMultipleFrames(FramesHandler handler) {
    _cameraDataFramesHandler.set(std::move(handler));
}

void UniversalCameraInterface::setFieldOfViewCorrectionHandler(std::function<float(float)> handler) {
    // Taken so that a replacement never lands while correctFieldOfView, which runs under the same
    // lock, is calling the old handler.
    std::lock_guard<std::recursive_mutex> guard(_cameraParameters.getMutex());
    _fieldOfViewCorrectionHandler = std::move(handler);
}

void UniversalCameraInterface::setSetupHandler(std::function<void()> handler) {
    _setupHandler.set(std::move(handler));
}

void UniversalCameraInterface::setStartHandler(std::function<void(Completion)> handler) {
    _startHandler.set(std::move(handler));
}

void UniversalCameraInterface::setStopHandler(std::function<void(Completion)> handler) {
    _stopHandler.set(std::move(handler));
}

void UniversalCameraInterface::setTeardownHandler(std::function<void()> handler) {
    _teardownHandler.set(std::move(handler));
}

void UniversalCameraInterface::setEnableAsyncCameraHandlers(std::function<void()> handler) {
    _enableAsyncHandler.set(std::move(handler));
}

void UniversalCameraInterface::setForceAsyncHandlersCancellation(std::function<void()> handler) {
    _forceAsyncCancellationHandler.set(std::move(handler));
}

void UniversalCameraInterface::setPlatformCameraChangedEnabledStateHandler(std::function<void(bool)> handler) {
    _enabledStateHandler.set(std::move(handler));
}

void UniversalCameraInterface::platformCameraModuleChangedEnabledState(bool enabled) {
    _enabledStateHandler.call(enabled);
}

void UniversalCameraInterface::evaluateNewFrameMetaData(const ColorCameraFrameMetadata& metadata) {
    std::lock_guard<std::recursive_mutex> guard(_cameraParameters.getMutex());
    if (metadata.getPixelSize() != _lastMetadata.getPixelSize()) {
        _cameraParameters.setCameraFrameSize(metadata.getPixelSize());
    }
    // Any inequality, not-a-number included.
    if (metadata.getHorizontalFieldOfView() != _lastMetadata.getHorizontalFieldOfView()) {
        _cameraParameters.setHorizontalFov(metadata.getHorizontalFieldOfView());
        // Uses this frame's pixel size directly, so the rotation uses the aspect of the frame
        // whose field of view changed.
        correctFieldOfView(metadata.getPixelSize());
    }
    if (metadata.getCameraPosition() != _lastMetadata.getCameraPosition()) {
        _cameraParameters.setCameraPosition(metadata.getCameraPosition());
    }
    // Stored last so every comparison above is against the previous frame; a size change with an
    // unchanged field of view does not redo the correction here.
    _lastMetadata = metadata;
}

void UniversalCameraInterface::evaluateNewFramesMetaData(const std::vector<CameraFrame>& frames) {
    if (frames.empty()) {
        return;
    }
    const CameraFrame* best = &frames.front();
    for (const CameraFrame& frame : frames) {
        if (metadataPriority(frame.getCameraType()) > metadataPriority(best->getCameraType())) {
            best = &frame;
        }
    }
    evaluateNewFrameMetaData(best->getColorMetadata());
}

void UniversalCameraInterface::notifyNewCameraFrame(const CameraFrame& frame) {
    notifyNewUnmanagedCameraFrame(frame);
}

void UniversalCameraInterface::notifyNewCameraFrames(const std::vector<CameraFrame>& frames) {
    notifyNewUnmanagedCameraFrames(frames);
}

void UniversalCameraInterface::connect() {
    ovrix::sdk::RuntimeParameters* runtime = _component.getRuntimeModuleParameters();
    if (runtime == nullptr) {
        return;
    }
    // The id is the bridge's address, so disconnect removes exactly these two registrations.
    runtime->addCameraToSurfaceScalingChangedHandler(handlerId(),
                                                     [this](Scale2D<float> scale) { cameraToSurfaceScalingChanged(scale); });
    runtime->addCameraToSurfaceAngleChangedHandler(handlerId(), [this](float angle) { cameraToSurfaceAngleChanged(angle); });
}

void UniversalCameraInterface::disconnect() {
    ovrix::sdk::RuntimeParameters* runtime = _component.getRuntimeModuleParameters();
    if (runtime == nullptr) {
        return;
    }
    runtime->removeCameraToSurfaceScalingChangedHandler(handlerId());
    runtime->removeCameraToSurfaceAngleChangedHandler(handlerId());
}

void UniversalCameraInterface::cameraToSurfaceScalingChanged(Scale2D<float> scale) {
    std::lock_guard<std::recursive_mutex> guard(_cameraParameters.getMutex());
    _cameraToSurfaceScaling = scale;
    // Nothing is corrected until a positive horizontal field of view is stored; the scaling is
    // still kept and used by the next correction.
    if (_cameraParameters.getHorizontalFov() > 0.0f) {
        correctFieldOfView(_cameraParameters.getCameraFrameSize());
    }
}

void UniversalCameraInterface::cameraToSurfaceAngleChanged(float angle) {
    std::lock_guard<std::recursive_mutex> guard(_cameraParameters.getMutex());
    _cameraToSurfaceAngle = angle;
    const Size<int> frameSize = _cameraParameters.getCameraFrameSize();
    // Also needs a known frame size, since rotateFieldOfView divides the width by the height.
    if (_cameraParameters.getHorizontalFov() > 0.0f && frameSize.width > 0 && frameSize.height > 0) {
        correctFieldOfView(frameSize);
    }
}

float UniversalCameraInterface::rotateFieldOfView(float fov, Size<int> frameSize) const {
    std::lock_guard<std::recursive_mutex> guard(_cameraParameters.getMutex());
    // At 90, 270 or any other angle the value passes through unchanged.
    if (_cameraToSurfaceAngle != 0.0f && _cameraToSurfaceAngle != 180.0f) {
        return fov;
    }
    const float aspect = static_cast<float>(frameSize.width) / static_cast<float>(frameSize.height);
    // Example: 60 over a 1920×1080 frame gives an aspect of 1.778, and tan 30° / 1.778 ≈ 0.325, so
    // 2·atan gives about 36.0 degrees.
    return 2.0f * std::atan(std::tan((fov / 180.0f * kPi) * 0.5f) * (1.0f / aspect)) / kPi * 180.0f;
}

std::function<float(float)> UniversalCameraInterface::getDefaultCameraFieldOfViewCorrectionHandler() {
    // Reads the scaling at each call rather than when the handler is made; the lock is recursive
    // because correctFieldOfView already holds it.
    return [this](float fov) {
        std::lock_guard<std::recursive_mutex> guard(_cameraParameters.getMutex());
        return fitToSurface(fov, _cameraToSurfaceScaling.y);
    };
}

RingBufferInternal* UniversalCameraInterface::createRingBufferInternal(unsigned int capacity) {
    // Assigning the new ring destroys the previous one, so a pointer returned earlier must not be
    // used after this call.
    _ringBuffer = std::make_unique<RingBufferInternal>(capacity);
    return _ringBuffer.get();
}

void UniversalCameraInterface::correctFieldOfView(Size<int> frameSize) {
    // Rotation comes before correction: 60 over 1920×1080 at angle 0 rotates to 36.0, and with a y
    // scaling of 0.5 becomes 2·atan(tan 18° / 0.5) ≈ 66.0.
    const float fov = rotateFieldOfView(_cameraParameters.getHorizontalFov(), frameSize);
    _cameraParameters.setCameraToSurfaceCorrectedFov(_fieldOfViewCorrectionHandler(fov));
}

}  // namespace ovrix::universal_sdk
