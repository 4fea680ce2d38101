#pragma once

#include "common/camera/CameraFrame.h"
#include "common/camera/ColorCameraFrameMetadata.h"
#include "common/camera/ManagedCameraFrame.h"
#include "common/core/Scale2D.h"
#include "common/core/Size.h"
#include "sdk/runtime/camera/RingBufferInternal.h"
#include "sdk/runtime/interfaces/PlatformCameraInterface.h"
#include "sdk/runtime/interfaces/PlatformComponentInterface.h"
#include "sdk/runtime/parameters/CameraParametersInternal.h"
#include "sdk/runtime/support/SharedHandler.h"

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace ovrix::universal_sdk {

// The core-side end of the camera path. The platform's camera module installs the handlers
// that drive the real camera and feeds every new frame in: the bridge keeps the camera
// parameters in step with the frames' metadata, corrects the field of view for the drawing
// surface, and hands the frames to the Camera service. In the other direction the Camera
// service hands back the managed frames once its observers have seen them, and the bridge
// passes them on to the platform component and to the camera module's data-output handlers.
//
// A control call whose handler is not installed does nothing, except start and stop, which
// then complete at once with false.
//
// Threads: frames, their metadata and the frames coming back run on the camera frame thread
// (one thread at a time); the scaling and angle changes on the thread that sets the runtime
// parameters; camera control on the thread of the Camera service's lifecycle calls and of the
// platform's completions. Handlers may be replaced while others call them. The metadata
// evaluation, the field-of-view correction and the surface values share one lock with the
// camera parameters (theirs, so that handlers registered through their facade take it too),
// held while the camera parameters' handlers run; it is recursive, since those handlers may
// lead back here on the same thread (a new frame size changes the scaling).
class UniversalCameraInterface : public PlatformCameraInterface {
public:
    using FrameHandler = std::function<void(ovrix::sdk::ManagedCameraFrame&)>;
    using FramesHandler = std::function<void(std::vector<ovrix::sdk::ManagedCameraFrame>&)>;
    using Completion = std::function<void(bool)>;

    // `component` (the platform component) gives its runtime module's parameters, whose
    // camera-to-surface scaling and angle the bridge follows once connected; it outlives the
    // bridge's connection.
    explicit UniversalCameraInterface(PlatformComponentInterface& component);
    // Does not disconnect.
    ~UniversalCameraInterface() override;

    // Camera control, called by the Camera service.
    void setup() override;
    void start(Completion completion) override;
    void stop(Completion completion) override;
    void teardown() override;
    void enableAsyncHandlers() override;
    void forceAsyncHandlersCancellation() override;

    // Frames back to the platform after the Camera service's observers. One frame: to the
    // single-frame handlers, then, as a list of one sharing its state (so its deep copy is
    // made here, before the producer's memory goes), to the multiple-frames handlers. Several:
    // the multiple-frames handlers, then the single-frame handlers with the front frame.
    void newCameraFrameAvailable(ovrix::sdk::ManagedCameraFrame& frame) override;
    void newCameraFramesAvailable(std::vector<ovrix::sdk::ManagedCameraFrame>& frames) override;

    // Each replaces the handler installed before; an empty one removes it.
    void setPlatformCameraModuleDataOutputHandler(FrameHandler handler);
    void setPlatformCameraModuleDataOutputHandlerMultipleFrames(FramesHandler handler);
    void setCameraDataOutputHandler(FrameHandler handler);
    void setCameraDataOutputHandlerMultipleFrames(FramesHandler handler);
    // Replaces the built-in correction; an empty one makes every correction raise
    // std::bad_function_call.
    void setFieldOfViewCorrectionHandler(std::function<float(float)> handler);
    void setSetupHandler(std::function<void()> handler);
    void setStartHandler(std::function<void(Completion)> handler);
    void setStopHandler(std::function<void(Completion)> handler);
    void setTeardownHandler(std::function<void()> handler);
    void setEnableAsyncCameraHandlers(std::function<void()> handler);
    void setForceAsyncHandlersCancellation(std::function<void()> handler);
    void setPlatformCameraChangedEnabledStateHandler(std::function<void(bool)> handler);

    // The platform camera was switched on or off.
    void platformCameraModuleChangedEnabledState(bool enabled);

    // Frames from the platform: the camera module evaluates the metadata first, then notifies.
    // Sets the frame size, the horizontal and the corrected field of view, and the camera
    // position, each only when it differs from the previous frame's.
    void evaluateNewFrameMetaData(const ovrix::sdk::ColorCameraFrameMetadata& metadata);
    // Evaluates the frame whose camera type ranks highest (1, then 2, then 3, then 0; the
    // first of equals). Nothing for an empty list.
    void evaluateNewFramesMetaData(const std::vector<ovrix::sdk::CameraFrame>& frames);
    // To the Camera service's handlers; dropped when none is installed. The service copies the
    // frame into storage of its own, so it is passed on by reference.
    void notifyNewCameraFrame(const ovrix::sdk::CameraFrame& frame);
    void notifyNewCameraFrames(const std::vector<ovrix::sdk::CameraFrame>& frames);

    CameraParametersInternal& getInternalCameraParameters() { return _cameraParameters; }

    // Follows the runtime module's camera-to-surface scaling and angle (each handler runs at
    // once with the current value), under this bridge's address as handler id; nothing without
    // a runtime module.
    void connect();
    void disconnect();
    void cameraToSurfaceScalingChanged(ovrix::sdk::Scale2D<float> scale);
    // Degrees.
    void cameraToSurfaceAngleChanged(float angle);

    // The vertical field of view for `fov` (horizontal) and the frame's aspect while the
    // camera-to-surface angle is exactly 0 or 180, else `fov`; degrees.
    float rotateFieldOfView(float fov, ovrix::sdk::Size<int> frameSize) const;
    // The built-in correction: fits a field of view (degrees) to the surface through the y
    // factor of the camera-to-surface scaling current at the call; a factor of 0 gives 180.
    std::function<float(float)> getDefaultCameraFieldOfViewCorrectionHandler();

    // A new ring of `capacity` handles, kept by the bridge; the ring made before is destroyed.
    RingBufferInternal* createRingBufferInternal(unsigned int capacity);

private:
    // Corrects the horizontal field of view for a frame of `frameSize` and stores the result.
    // The caller holds the lock.
    void correctFieldOfView(ovrix::sdk::Size<int> frameSize);
    unsigned long handlerId() const { return reinterpret_cast<unsigned long>(this); }

    PlatformComponentInterface& _component;

    // Their lock guards the bridge's state below too.
    CameraParametersInternal _cameraParameters;
    ovrix::sdk::ColorCameraFrameMetadata _lastMetadata;
    ovrix::sdk::Scale2D<float> _cameraToSurfaceScaling{0.0f, 0.0f};
    float _cameraToSurfaceAngle = 0.0f;
    std::function<float(float)> _fieldOfViewCorrectionHandler;

    SharedHandler<ovrix::sdk::ManagedCameraFrame&> _platformModuleFrameHandler;
    SharedHandler<std::vector<ovrix::sdk::ManagedCameraFrame>&> _platformModuleFramesHandler;
    SharedHandler<ovrix::sdk::ManagedCameraFrame&> _cameraDataFrameHandler;
    SharedHandler<std::vector<ovrix::sdk::ManagedCameraFrame>&> _cameraDataFramesHandler;
    SharedHandler<> _setupHandler;
    SharedHandler<Completion> _startHandler;
    SharedHandler<Completion> _stopHandler;
    SharedHandler<> _teardownHandler;
    SharedHandler<> _enableAsyncHandler;
    SharedHandler<> _forceAsyncCancellationHandler;
    SharedHandler<bool> _enabledStateHandler;

    // Made and replaced by the platform's camera module while it sets up its rendering.
    std::unique_ptr<RingBufferInternal> _ringBuffer;
};

}  // namespace ovrix::universal_sdk
