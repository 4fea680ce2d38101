#pragma once

#include "common/core/Scale2D.h"
#include "common/core/Size.h"
#include "sdk/runtime/support/ObservableParameter.h"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace ovrix::universal_sdk {

// The drawing surface and how the camera frame fits it. Surface size and angle are set by
// the runtime bridge; the camera frame size arrives through cameraFrameSizeChanged; the
// scaling is only ever computed. Handlers run at once on the setting thread: first the set
// value's own, then the scaling's. All three values are present from construction, so a new
// handler is called at once.
//
// Threads: the surface values change on the thread where the platform notices them, the
// camera frame size on the camera thread, handlers come and go on any thread. One change at a
// time (a set or a handler added or removed, with the handlers it runs): a change waits for
// one running on another thread, so handlers of one value never run on two threads at once
// and see the values in the order they were set, and a handler is not running anywhere once
// its removal returns. A handler may set values again on its own thread: that change runs at
// once, inside the one that called it.
//
// The camera frame size is the exception: it comes with the camera bridge's lock held, while
// a surface change may be waiting for that lock in a scaling handler. So it never waits: when
// another thread is changing the parameters, that thread applies the new size before it lets
// the parameters go (and this call returns at once); when the calling thread is itself inside
// a change, the size is applied once that change is complete. The getters never wait either:
// they read the values as last set.
class RuntimeParametersInternal {
public:
    RuntimeParametersInternal();
    RuntimeParametersInternal(const RuntimeParametersInternal&) = delete;
    RuntimeParametersInternal& operator=(const RuntimeParametersInternal&) = delete;

    // Scale factors that fit a camera frame to a surface, for a camera-to-surface rotation in
    // degrees: one factor is 1, the other the ratio of the two aspects (at least 1).
    static ovrix::sdk::Scale2D<float> calculateCameraToSurfaceScaling(ovrix::sdk::Size<int> surfaceSize,
                                                                      ovrix::sdk::Size<int> cameraFrameSize,
                                                                      float angle);

    ovrix::sdk::Size<int> getSurfaceSize() const;
    ovrix::sdk::Scale2D<float> getCameraToSurfaceScaling() const;
    float getCameraToSurfaceAngle() const;

    void setSurfaceSize(ovrix::sdk::Size<int> size);
    void setCameraToSurfaceAngle(float degrees);
    // Stores the camera frame size (no handlers of its own) and recomputes the scaling.
    void cameraFrameSizeChanged(ovrix::sdk::Size<int> size);

    void addSurfaceSizeChangedHandler(unsigned long id, std::function<void(ovrix::sdk::Size<int>)> handler);
    void addCameraToSurfaceScalingChangedHandler(unsigned long id,
                                                 std::function<void(ovrix::sdk::Scale2D<float>)> handler);
    void addCameraToSurfaceAngleChangedHandler(unsigned long id, std::function<void(float)> handler);
    void removeSurfaceSizeChangedHandler(unsigned long id);
    void removeCameraToSurfaceScalingChangedHandler(unsigned long id);
    void removeCameraToSurfaceAngleChangedHandler(unsigned long id);

private:
    // Runs `change` as the one change of the moment (waiting for one on another thread), then,
    // when it was the outermost change on this thread, the camera frame sizes that came
    // meanwhile.
    template <typename Change>
    void change(Change&& change);
    void enter();
    // `complete` false: leaving because of an exception; a pending size waits for the next
    // change.
    void leave(bool complete);
    // Ends the outermost change.
    void release();
    // Inside a change.
    void applyCameraFrameSize(ovrix::sdk::Size<int> size);
    // Sets the scaling (its handlers run, also for an unchanged result) once both sizes are
    // known. Inside a change.
    void updateScaling();

    mutable std::mutex _stateMutex;
    std::condition_variable _released;
    // Guarded by _stateMutex: who is changing the parameters, how deep, the camera frame size
    // still to apply, and the values the getters answer.
    std::thread::id _owner;
    unsigned _depth = 0;
    std::optional<ovrix::sdk::Size<int>> _pendingCameraFrameSize;
    ovrix::sdk::Size<int> _surfaceSizeValue{0, 0};
    ovrix::sdk::Scale2D<float> _scalingValue{0.0f, 0.0f};
    float _angleValue = 0.0f;

    // Touched only inside a change.
    common_code::ObservableParameter<ovrix::sdk::Size<int>> _surfaceSize;
    ovrix::sdk::Size<int> _cameraFrameSize;
    common_code::ObservableParameter<ovrix::sdk::Scale2D<float>> _cameraToSurfaceScaling;
    common_code::ObservableParameter<float> _cameraToSurfaceAngle;
};

}  // namespace ovrix::universal_sdk
