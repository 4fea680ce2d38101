#pragma once

// The device's attitude as the SDK core's two motion streams: rotation events against a frame
// with an arbitrary x axis, orientation events against true north. Each stream has a motion
// manager of its own, made at set-up and released at teardown; its samples become 4 x 4 matrices
// and reach the stream's notifier on the manager's operation queue.
//
// Threads: set-up, start, stop and teardown on the DeviceMotion service's lifecycle thread (their
// completions there, before they return); samples on each manager's queue. Once torn down (or
// destroyed) a stream's notifier is not called again, also by a sample already queued.

#include "platform/compat/coremotion/CMDeviceMotion.h"
#include "sdk/runtime/interfaces/DeviceOrientationEvent.h"
#include "sdk/runtime/interfaces/DeviceRotationEvent.h"
#include "sdk/runtime/interfaces/SensorEvent.h"

#include <functional>
#include <memory>

class OXDeviceMotionManager;
class OXDeviceMotionManagerDelegateConnector;

namespace ovrix::ios {

class iOSDeviceMotionModuleInternal {
public:
    iOSDeviceMotionModuleInternal();
    ~iOSDeviceMotionModuleInternal();
    iOSDeviceMotionModuleInternal(const iOSDeviceMotionModuleInternal&) = delete;
    iOSDeviceMotionModuleInternal& operator=(const iOSDeviceMotionModuleInternal&) = delete;

    void setRotationEventNotifier(std::function<void(ovrix::sdk::DeviceRotationEvent&)> notifier);
    void setOrientationEventNotifier(std::function<void(ovrix::sdk::DeviceOrientationEvent&)> notifier);

    void doSetupRotationEventUpdates();
    // Completes with whether updates run (not without a gyroscope, a set-up or the frame).
    void doStartRotationEventUpdates(std::function<void(bool)> completion);
    void doStopRotationEventUpdates(std::function<void(bool)> completion);
    void doTeardownRotationEventUpdates();
    void doSetupOrientationEventUpdates();
    void doStartOrientationEventUpdates(std::function<void(bool)> completion);
    void doStopOrientationEventUpdates(std::function<void(bool)> completion);
    void doTeardownOrientationEventUpdates();

    // The attitude as A B M, where M holds the attitude's rotation in its upper left, A turns
    // -90 degrees about z and B -180 degrees about x; the identity without an attitude.
    ovrix::sdk::DeviceMotionData rotationMatrixFromDeviceMotion(const CMDeviceMotion* motion) const;
    // The attitude's columns rearranged for the orientation stream; the identity without one.
    ovrix::sdk::DeviceMotionData orientationMatrixFromDeviceMotion(const CMDeviceMotion* motion) const;

    // The stream's manager (nil before set-up and after teardown), for the module's users.
    std::shared_ptr<OXDeviceMotionManager> rotationMotionManager() const;
    std::shared_ptr<OXDeviceMotionManager> orientationMotionManager() const;

private:
    struct Stream;
    template <typename Event>
    struct Notifier;

    const std::unique_ptr<Stream> _rotation;
    const std::unique_ptr<Stream> _orientation;
    const std::shared_ptr<Notifier<ovrix::sdk::DeviceRotationEvent>> _rotationNotifier;
    const std::shared_ptr<Notifier<ovrix::sdk::DeviceOrientationEvent>> _orientationNotifier;
};

}  // namespace ovrix::ios
