#pragma once

#include "common/core/CallStatus.h"
#include "common/core/Point.h"
#include "common/core/Scale2D.h"
#include "common/core/Size.h"
#include "sdk/runtime/interfaces/PlatformComponentInterface.h"
#include "sdk/runtime/interfaces/RuntimeModuleInterface.h"
#include "sdk/runtime/parameters/RuntimeParametersInternal.h"
#include "sdk/runtime/support/SharedHandler.h"

#include <functional>

namespace ovrix::universal_sdk {

// The core-side end of the runtime path, where the platform's render loop and lifecycle meet
// the SDK core. The platform component and its rendering module install their handlers; the
// SDK object starts, resumes, suspends and stops through it; the platform's runtime module
// drives the tick through it: each tick operation runs the platform's handler first, then the
// SDK core's operation of the same name. It owns the runtime parameters and fits the camera
// image to the drawing surface.
//
// Start, resume, suspend and stop need their handlers: without one they raise
// std::bad_function_call. The tick skips a missing render handler.
//
// Threads: the tick on the update thread, start and stop on the thread that starts or stops
// the SDK, surface changes where the platform notices them. Handlers may be replaced while
// another thread calls them (a call runs the handler installed when it began).
class PlatformRuntimeInterface : public ovrix::sdk::RuntimeModuleInterface {
public:
    // `component` (the platform component) gives the camera values whose frame size this
    // bridge follows once connected; `runtimeModule` (the SDK core) receives the tick after the
    // platform's handlers. Both outlive the bridge.
    PlatformRuntimeInterface(PlatformComponentInterface& component, ovrix::sdk::RuntimeModuleInterface& runtimeModule);
    // Does not disconnect.
    ~PlatformRuntimeInterface() override;
    PlatformRuntimeInterface(const PlatformRuntimeInterface&) = delete;
    PlatformRuntimeInterface& operator=(const PlatformRuntimeInterface&) = delete;

    // Each replaces the handler installed before; an empty one removes it.
    void setComponentStartHandler(std::function<ovrix::sdk::CallStatus()> handler);
    void setComponentStopHandler(std::function<void()> handler);
    void setRenderStartHandler(std::function<ovrix::sdk::CallStatus()> handler);
    void setRenderResumeHandler(std::function<void()> handler);
    void setRenderSuspendHandler(std::function<void()> handler);
    void setRenderStopHandler(std::function<void()> handler);
    void setRenderUpdateHandler(std::function<void()> handler);
    void setRenderRenderHandler(std::function<void()> handler);

    // The component's start, then, when it succeeded, the rendering's start, whose status is
    // returned; a failed component start is returned as it is and the rendering is not started.
    ovrix::sdk::CallStatus start();
    void resume();
    void suspend();
    // The rendering's stop, then the component's.
    void stop();

    // The platform's render update (when installed), then the SDK core's update.
    void update() override;
    // The platform's render call (when installed), then the SDK core's draw.
    void draw() override;
    // Stores the value in the runtime parameters (their handlers run), then tells the SDK core.
    void surfaceChanged(ovrix::sdk::Size<int> size) override;
    // Degrees.
    void cameraToSurfaceAngleChanged(float angle) override;

    RuntimeParametersInternal& getInternalRuntimeParameters() { return _runtimeParameters; }

    // Follows the camera frame size of the component's camera module (its handler runs at once
    // when a size is known), under this bridge's address as handler id; nothing without a
    // camera module.
    void connect();
    void disconnect();

    // Scale factors that fit a camera frame to a surface turned by `cameraToSurfaceAngle`
    // degrees (aspect fill: one factor is 1, the other at least 1). Sizes must be positive.
    static ovrix::sdk::Scale2D<float> calculateCameraToSurfaceScaling(ovrix::sdk::Size<int> surfaceSize,
                                                                      ovrix::sdk::Size<int> cameraFrameSize,
                                                                      float cameraToSurfaceAngle);
    // Maps a pixel between the surface and the camera frame as the camera image is drawn on the
    // surface (centres meet, the image turned by the angle and scaled by the camera-to-surface
    // scaling): from `sourceSize` to `targetSize`, screen to camera when `screenToCamera`, else
    // camera to screen; rounded to the nearest pixel. A size that is not positive gives the
    // point back unchanged.
    static ovrix::sdk::Point<int> convertPoint(ovrix::sdk::Point<int> point, ovrix::sdk::Size<int> sourceSize,
                                               ovrix::sdk::Size<int> targetSize, float cameraToSurfaceAngle,
                                               bool screenToCamera);

private:
    unsigned long handlerId() const { return reinterpret_cast<unsigned long>(this); }

    PlatformComponentInterface& _component;
    ovrix::sdk::RuntimeModuleInterface& _runtimeModule;
    RuntimeParametersInternal _runtimeParameters;

    // The start handlers write their status into the argument.
    SharedHandler<ovrix::sdk::CallStatus&> _componentStartHandler;
    SharedHandler<> _componentStopHandler;
    SharedHandler<ovrix::sdk::CallStatus&> _renderStartHandler;
    SharedHandler<> _renderResumeHandler;
    SharedHandler<> _renderSuspendHandler;
    SharedHandler<> _renderStopHandler;
    SharedHandler<> _renderUpdateHandler;
    SharedHandler<> _renderRenderHandler;
};

}  // namespace ovrix::universal_sdk
