#pragma once

#include "common/camera/CameraPosition.h"
#include "common/core/Size.h"
#include "sdk/runtime/support/ObservableParameter.h"

#include <functional>
#include <mutex>
#include <utility>

namespace ovrix::universal_sdk {

// What the camera frames say about the camera, set by the camera bridge from each frame's
// metadata. Handlers run at once on the setting thread (the camera frame thread); a handler
// added while a value is present is called at once with it.
//
// Threads: values are set on the camera thread while the platform layer and plug-ins read
// them and add and remove handlers (through the CameraParameters facade) on theirs. Every
// operation holds the values' lock, handlers included; it is recursive, since a handler may
// lead back here on the same thread (a new frame size changes the camera-to-surface scaling,
// which corrects the field of view). The camera bridge changes its own state together with
// the values under the same lock (getMutex), so it is the camera bridge's lock.
class CameraParametersInternal {
public:
    CameraParametersInternal();

    // Horizontal field of view of the camera frames, degrees; 0 until set.
    float getHorizontalFov() const { return get(_horizontalFov); }
    void setHorizontalFov(float degrees) { set(_horizontalFov, degrees); }
    void addHorizontalFovChangedHandler(unsigned long id, std::function<void(float)> handler) {
        add(_horizontalFov, id, std::move(handler));
    }
    void removeHorizontalFovChangedHandler(unsigned long id) { remove(_horizontalFov, id); }

    // The field of view after the platform's correction for the drawing surface, degrees.
    float getCameraToSurfaceCorrectedFov() const { return get(_cameraToSurfaceCorrectedFov); }
    void setCameraToSurfaceCorrectedFov(float degrees) { set(_cameraToSurfaceCorrectedFov, degrees); }
    void addCameraToSurfaceCorrectedFovChangedHandler(unsigned long id, std::function<void(float)> handler) {
        add(_cameraToSurfaceCorrectedFov, id, std::move(handler));
    }
    void removeCameraToSurfaceCorrectedFovChangedHandler(unsigned long id) { remove(_cameraToSurfaceCorrectedFov, id); }

    // Width and height of the camera frames in pixels.
    ovrix::sdk::Size<int> getCameraFrameSize() const { return get(_cameraFrameSize); }
    void setCameraFrameSize(ovrix::sdk::Size<int> size) { set(_cameraFrameSize, size); }
    void addCameraFrameSizeChangedHandler(unsigned long id,
                                          std::function<void(const ovrix::sdk::Size<int>&)> handler) {
        add(_cameraFrameSize, id, std::move(handler));
    }
    void removeCameraFrameSizeChangedHandler(unsigned long id) { remove(_cameraFrameSize, id); }

    ovrix::sdk::CameraPosition getCameraPosition() const { return get(_cameraPosition); }
    void setCameraPosition(ovrix::sdk::CameraPosition position) { set(_cameraPosition, position); }
    void addCameraPositionChangedHandler(unsigned long id, std::function<void(ovrix::sdk::CameraPosition)> handler) {
        add(_cameraPosition, id, std::move(handler));
    }
    void removeCameraPositionChangedHandler(unsigned long id) { remove(_cameraPosition, id); }

    // The values' lock, for the camera bridge.
    std::recursive_mutex& getMutex() const { return _mutex; }

private:
    using Guard = std::lock_guard<std::recursive_mutex>;

    template <typename T>
    T get(const common_code::ObservableParameter<T>& parameter) const {
        const Guard guard(_mutex);
        return parameter.getValue();
    }
    template <typename T>
    void set(common_code::ObservableParameter<T>& parameter, T value) {
        const Guard guard(_mutex);
        parameter.setValue(std::move(value));
    }
    template <typename T, typename Handler>
    void add(common_code::ObservableParameter<T>& parameter, unsigned long id, Handler handler) {
        const Guard guard(_mutex);
        parameter.addHandler(id, std::move(handler));
    }
    template <typename T>
    void remove(common_code::ObservableParameter<T>& parameter, unsigned long id) {
        const Guard guard(_mutex);
        parameter.removeHandler(id);
    }

    mutable std::recursive_mutex _mutex;
    // Guarded by _mutex.
    common_code::ObservableParameter<float> _horizontalFov;
    common_code::ObservableParameter<float> _cameraToSurfaceCorrectedFov;
    common_code::ObservableParameter<ovrix::sdk::Size<int>> _cameraFrameSize;
    common_code::ObservableParameter<ovrix::sdk::CameraPosition> _cameraPosition;
};

}  // namespace ovrix::universal_sdk
