/*
 * Keeps the surface size, the camera-to-surface angle and the derived scaling behind a per-thread,
 * reentrant change gate built from _stateMutex, _depth, _owner and _released. Every set and every
 * handler change goes through change(), which enters the gate (waiting for another thread's
 * change), runs, and leaves. The outermost leave applies any camera frame size that
 * cameraFrameSizeChanged parked. Getters read separate copies under the mutex alone, and the mutex
 * is never held while handlers run, so handlers may read getters or start nested changes.
 */
#include "sdk/runtime/parameters/RuntimeParametersInternal.h"

#include <utility>

namespace ovrix::universal_sdk {

using ovrix::sdk::Scale2D;
using ovrix::sdk::Size;

RuntimeParametersInternal::RuntimeParametersInternal()
    : _surfaceSize(Size<int>{0, 0}), _cameraToSurfaceScaling(Scale2D<float>{0.0f, 0.0f}), _cameraToSurfaceAngle(0.0f) {}

Scale2D<float> RuntimeParametersInternal::calculateCameraToSurfaceScaling(Size<int> surfaceSize,
                                                                          Size<int> cameraFrameSize, float angle) {
    // Example: a 1080x1920 surface has aspect 0.5625, and a 1920x1080 frame at 0 degrees has
    // aspect 1.778, which is wider, so the result is {3.16, 1}. At 90 degrees the frame aspect
    // becomes 0.5625, which is not greater, so the result is {1, 1}.
    const float surfaceAspect = static_cast<float>(surfaceSize.width) / static_cast<float>(surfaceSize.height);
    const float frameWidth = static_cast<float>(cameraFrameSize.width);
    const float frameHeight = static_cast<float>(cameraFrameSize.height);
    // A frame turned by a quarter or three quarters shows its height across the surface.
    const bool turned = angle == 90.0f || angle == 270.0f;
    const float frameAspect = turned ? frameHeight / frameWidth : frameWidth / frameHeight;
    if (frameAspect > surfaceAspect) {
        return Scale2D<float>{frameAspect / surfaceAspect, 1.0f};
    }
    return Scale2D<float>{1.0f, surfaceAspect / frameAspect};
}

Size<int> RuntimeParametersInternal::getSurfaceSize() const {
    std::lock_guard<std::mutex> guard(_stateMutex);
    return _surfaceSizeValue;
}

Scale2D<float> RuntimeParametersInternal::getCameraToSurfaceScaling() const {
    std::lock_guard<std::mutex> guard(_stateMutex);
    return _scalingValue;
}

float RuntimeParametersInternal::getCameraToSurfaceAngle() const {
    std::lock_guard<std::mutex> guard(_stateMutex);
    return _angleValue;
}

void RuntimeParametersInternal::setSurfaceSize(Size<int> size) {
    change([this, size] {
        {
            std::lock_guard<std::mutex> guard(_stateMutex);
            // The getter copy is written under the mutex, and the mutex is released before the
            // observable runs its handlers, so a handler that reads a getter does not block on the
            // non-recursive mutex.
            _surfaceSizeValue = size;
        }
        _surfaceSize.setValue(size);
        updateScaling();
    });
}

void RuntimeParametersInternal::setCameraToSurfaceAngle(float degrees) {
    change([this, degrees] {
        {
            std::lock_guard<std::mutex> guard(_stateMutex);
            _angleValue = degrees;
        }
        _cameraToSurfaceAngle.setValue(degrees);
        updateScaling();
    });
}

void RuntimeParametersInternal::cameraFrameSizeChanged(Size<int> size) {
    std::unique_lock<std::mutex> lock(_stateMutex);
    _pendingCameraFrameSize = size;
    if (_depth > 0) {
        // The thread inside a change (another one, or this one further out) applies it before it
        // lets the parameters go.
        return;
    }
    // With no change running, this thread becomes the owner and leave applies the size at once. A
    // newer size parked by another call in the meantime is taken up by the same loop.
    _owner = std::this_thread::get_id();
    _depth = 1;
    lock.unlock();
    leave(true);
}

void RuntimeParametersInternal::addSurfaceSizeChangedHandler(unsigned long id,
                                                             std::function<void(Size<int>)> handler) {
    change([&] { _surfaceSize.addHandler(id, std::move(handler)); });
}

void RuntimeParametersInternal::addCameraToSurfaceScalingChangedHandler(
    unsigned long id, std::function<void(Scale2D<float>)> handler) {
    change([&] { _cameraToSurfaceScaling.addHandler(id, std::move(handler)); });
}

void RuntimeParametersInternal::addCameraToSurfaceAngleChangedHandler(unsigned long id,
                                                                      std::function<void(float)> handler) {
    change([&] { _cameraToSurfaceAngle.addHandler(id, std::move(handler)); });
}

void RuntimeParametersInternal::removeSurfaceSizeChangedHandler(unsigned long id) {
    change([&] { _surfaceSize.removeHandler(id); });
}

void RuntimeParametersInternal::removeCameraToSurfaceScalingChangedHandler(unsigned long id) {
    change([&] { _cameraToSurfaceScaling.removeHandler(id); });
}

void RuntimeParametersInternal::removeCameraToSurfaceAngleChangedHandler(unsigned long id) {
    change([&] { _cameraToSurfaceAngle.removeHandler(id); });
}

template <typename Change>
void RuntimeParametersInternal::change(Change&& change) {
    enter();
    try {
        change();
    } catch (...) {
        // A nested change that throws only lowers the depth; the outer change still applies
        // pending sizes when it leaves.
        leave(false);
        throw;
    }
    leave(true);
}

void RuntimeParametersInternal::enter() {
    std::unique_lock<std::mutex> lock(_stateMutex);
    const std::thread::id self = std::this_thread::get_id();
    // Reentry from the owning thread only deepens the count, so a handler that sets a value again
    // runs at once instead of waiting on itself forever.
    if (_depth > 0 && _owner == self) {
        ++_depth;
        return;
    }
    _released.wait(lock, [this] { return _depth == 0; });
    _owner = self;
    _depth = 1;
}

void RuntimeParametersInternal::leave(bool complete) {
    std::unique_lock<std::mutex> lock(_stateMutex);
    if (_depth > 1) {
        --_depth;
        return;
    }
    // Only the latest pending size is kept, so sizes that arrive faster than they are applied
    // collapse into one. The lock is dropped while applying so the camera thread can park a newer
    // size for the next pass.
    while (complete && _pendingCameraFrameSize) {
        const Size<int> size = *_pendingCameraFrameSize;
        _pendingCameraFrameSize.reset();
        lock.unlock();
        try {
            applyCameraFrameSize(size);
        } catch (...) {
            // The gate is freed before rethrowing so waiting threads are not left blocked; sizes
            // parked after this one stay pending.
            release();
            throw;
        }
        lock.lock();
    }
    // In the same hold as the last look for a pending size, so none is left behind.
    _depth = 0;
    _owner = std::thread::id();
    lock.unlock();
    _released.notify_all();
}

void RuntimeParametersInternal::release() {
    {
        std::lock_guard<std::mutex> guard(_stateMutex);
        _depth = 0;
        _owner = std::thread::id();
    }
    _released.notify_all();
}

void RuntimeParametersInternal::applyCameraFrameSize(Size<int> size) {
    _cameraFrameSize = size;
    updateScaling();
}

void RuntimeParametersInternal::updateScaling() {
    const Size<int> surface = _surfaceSize.getValue();
    // Until both the camera frame and the surface have positive sizes, the scaling keeps its last
    // value, which is {0, 0} from construction.
    if (_cameraFrameSize.width <= 0 || _cameraFrameSize.height <= 0 || surface.width <= 0 || surface.height <= 0) {
        return;
    }
    const Scale2D<float> scaling =
        calculateCameraToSurfaceScaling(surface, _cameraFrameSize, _cameraToSurfaceAngle.getValue());
    {
        std::lock_guard<std::mutex> guard(_stateMutex);
        _scalingValue = scaling;
    }
    _cameraToSurfaceScaling.setValue(scaling);
}

}  // namespace ovrix::universal_sdk
