#pragma once

// The SDK object over the generic platform component, driven the way a host drives it: build,
// add plug-ins, start, push camera frames and motion samples, tick, read what a plug-in saw.
//
//     GenericHost host;
//     auto recorder = host.add(std::make_shared<RecorderPlugin>());
//     ASSERT_TRUE(host.start().success);
//     FrameSource camera(640, 480);
//     host.pushFrame(camera.frame(7));
//     host.tick();
//     EXPECT_EQ(recorder->frameIds(), std::vector<long>{7});

#include "common/camera/CameraFrame.h"
#include "common/core/CallStatus.h"
#include "sdk/runtime/interfaces/DeviceOrientationEvent.h"
#include "sdk/runtime/interfaces/DeviceRotationEvent.h"
#include "sdk/runtime/platform/UniversalComponent.h"
#include "sdk/runtime/sdk_object/OvrixUniversalSDKInternal.h"
#include "tests/sdk/support/RecorderPlugin.h"
#include "tests/support/LoggerSettingsKept.h"
#include "tests/support/TempDir.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ovrix::test {

// Events carrying a copy of `sample`.
sdk::DeviceRotationEvent rotationEvent(const MotionSample& sample);
sdk::DeviceOrientationEvent orientationEvent(const MotionSample& sample);

class GenericHost {
public:
    using ComponentMaker =
        std::function<std::shared_ptr<sdk::UniversalComponent>(std::string temporaryDirectory, std::string documents)>;

    // The component's temporary and document directories are fresh directories of the host.
    GenericHost();
    // The component `make` builds over the host's directories, and an SDK object with the
    // tracking layer `tracking`.
    GenericHost(const ComponentMaker& make, std::shared_ptr<universal_sdk::TrackingFactory> tracking);
    // The SDK goes first, then the component.
    ~GenericHost();
    GenericHost(const GenericHost&) = delete;
    GenericHost& operator=(const GenericHost&) = delete;

    // Registers the plug-in (initialised at once, resumed when the SDK runs) and hands it back;
    // a failed registration fails the test.
    template <typename PluginType>
    std::shared_ptr<PluginType> add(std::shared_ptr<PluginType> plugin) {
        addPlugin(plugin);
        return plugin;
    }
    void addPlugin(const std::shared_ptr<sdk::Plugin>& plugin);
    void removePlugin(const std::string& identifier);

    // Starts the SDK with the camera running and the DeviceMotion service's rotation and
    // orientation streams set up and started; the SDK's failure comes back as it reported it.
    sdk::CallStatus start();
    void stop();

    // Into the component, as the host's camera and motion sensors would; synchronous.
    void pushFrame(const sdk::CameraFrame& frame);
    void pushFrames(const std::vector<sdk::CameraFrame>& frames);
    void pushRotation(const MotionSample& sample);
    void pushOrientation(const MotionSample& sample);
    // One frame of the host's render loop: the component's update, then its draw.
    void tick();

    sdk::UniversalComponent& component() { return *_component; }
    universal_sdk::OvrixUniversalSDKInternal& sdk() { return *_sdk; }

private:
    // Starting the SDK applies its logging settings: put back when the host goes.
    LoggerSettingsKept _loggerSettings;
    TempDir _directory;
    std::shared_ptr<sdk::UniversalComponent> _component;
    std::unique_ptr<universal_sdk::OvrixUniversalSDKInternal> _sdk;
};

}  // namespace ovrix::test
