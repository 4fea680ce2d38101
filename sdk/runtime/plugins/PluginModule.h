#pragma once

#include "common/camera/ManagedCameraFrame.h"

#include <atomic>
#include <vector>

namespace ovrix::sdk {

// One capability of a plug-in: a camera source, a kind of tracking, an AR bridge, device-motion
// input or drawing into the app's rendering. The hooks below are called only by the module's
// own plug-in, which forwards to its modules as it chooses; each does nothing unless
// overridden. The operations a module kind adds are called by the SDK component that uses
// that kind.
class PluginModule {
public:
    PluginModule() = default;
    virtual ~PluginModule() = default;
    PluginModule(const PluginModule&) = delete;
    PluginModule& operator=(const PluginModule&) = delete;

    virtual void pause() {}
    virtual void resume(unsigned int /*argument*/) {}
    virtual void cameraFrameAvailable(ManagedCameraFrame& /*frame*/) {}
    virtual void cameraFramesAvailable(std::vector<ManagedCameraFrame>& /*frames*/) {}
    virtual void prepareUpdate() {}
    virtual void update() {}

    // Enabled at construction. Written on the app's thread, read wherever the module's
    // plug-in forwards a call.
    void setEnabled(bool enabled) { _enabled.store(enabled); }
    bool isEnabled() const { return _enabled.load(); }

private:
    std::atomic<bool> _enabled{true};
};

}  // namespace ovrix::sdk
