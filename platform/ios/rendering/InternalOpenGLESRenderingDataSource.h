#pragma once

// The app's handlers that an internal OpenGL ES rendering system calls every frame of its own
// render loop: an update after the core's update, and a draw after the core's draw with the
// display link's timestamp and duration in seconds.

#include <functional>

namespace ovrix::sdk {

class InternalOpenGLESRenderingDataSource {
public:
    virtual ~InternalOpenGLESRenderingDataSource() = default;
    virtual std::function<void()> getInternalUpdateHandler() = 0;
    virtual std::function<void(double, double)> getInternalDrawHandler() = 0;
};

}  // namespace ovrix::sdk
