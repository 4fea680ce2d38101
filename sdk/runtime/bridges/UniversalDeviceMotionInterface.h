#pragma once

#include "sdk/runtime/interfaces/DeviceOrientationEvent.h"
#include "sdk/runtime/interfaces/DeviceRotationEvent.h"
#include "sdk/runtime/interfaces/PlatformDeviceMotionInterface.h"
#include "sdk/runtime/support/SharedHandler.h"

#include <functional>

namespace ovrix::universal_sdk {

// The core-side end of the device-motion path. The platform's device-motion module installs
// the handlers that set up, start, stop and tear down its rotation and orientation streams,
// and feeds every sample in; the bridge hands the samples to the DeviceMotion service.
//
// A stream operation whose handler is not installed does nothing, except start and stop,
// which then complete at once with false (so a caller waiting for the outcome hears of it).
// A sample arriving while the service has installed no handler is dropped.
//
// Threads: samples on the platform's motion thread; stream operations on the thread of the
// DeviceMotion service's lifecycle calls, completions on the platform's. Handlers may be
// replaced while another thread calls them.
class UniversalDeviceMotionInterface : public PlatformDeviceMotionInterface {
public:
    using Completion = std::function<void(bool)>;
    using StartStopHandler = std::function<void(Completion)>;

    // Each replaces the handler installed before; an empty one removes it.
    void setRotationEventUpdatesSetupHandler(std::function<void()> handler);
    void setRotationEventUpdatesStartHandler(StartStopHandler handler);
    void setRotationEventUpdatesStopHandler(StartStopHandler handler);
    void setRotationEventUpdatesTeardownHandler(std::function<void()> handler);
    void setOrientationEventUpdatesSetupHandler(std::function<void()> handler);
    void setOrientationEventUpdatesStartHandler(StartStopHandler handler);
    void setOrientationEventUpdatesStopHandler(StartStopHandler handler);
    void setOrientationEventUpdatesTeardownHandler(std::function<void()> handler);

    void setupRotationEventUpdates() override;
    void startRotationEventUpdates(Completion completion) override;
    void stopRotationEventUpdates(Completion completion) override;
    void teardownRotationEventUpdates() override;
    void setupOrientationEventUpdates() override;
    void startOrientationEventUpdates(Completion completion) override;
    void stopOrientationEventUpdates(Completion completion) override;
    void teardownOrientationEventUpdates() override;

    // From the platform: each sample to the DeviceMotion service's handler (a copy sharing the
    // sample).
    void notifyNewRotationEvent(const ovrix::sdk::DeviceRotationEvent& event);
    void notifyNewOrientationEvent(const ovrix::sdk::DeviceOrientationEvent& event);

private:
    static void startOrStop(const SharedHandler<Completion>& handler, Completion completion);

    SharedHandler<> _rotationSetupHandler;
    SharedHandler<Completion> _rotationStartHandler;
    SharedHandler<Completion> _rotationStopHandler;
    SharedHandler<> _rotationTeardownHandler;
    SharedHandler<> _orientationSetupHandler;
    SharedHandler<Completion> _orientationStartHandler;
    SharedHandler<Completion> _orientationStopHandler;
    SharedHandler<> _orientationTeardownHandler;
};

}  // namespace ovrix::universal_sdk
