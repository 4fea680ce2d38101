/*
 * Drives the SDK object the way a host would. The constructor builds the platform component over
 * two paths inside a temporary directory and wraps it in the SDK object. start runs the SDK with
 * the camera requested, then switches on the DeviceMotion service's rotation and orientation
 * updates. The push methods feed frames and motion samples straight into the component's camera
 * and motion modules. tick is one render-loop frame, and the destructor releases the SDK object
 * before the component it was built over.
 */
#include "tests/sdk/support/GenericHost.h"

#include "sdk/runtime/platform/UniversalCameraModule.h"
#include "sdk/runtime/platform/UniversalDeviceMotionModule.h"
#include "sdk/runtime/services/DeviceMotionService.h"
#include "sdk/runtime/services/ServiceIdentifier.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>

namespace ovrix::test {

using universal_sdk::DeviceMotionService;
using universal_sdk::ServiceIdentifier;

namespace {

// Copies the sample's 16 floats into a new array that the returned data is built over, so the
// event no longer refers to the caller's sample.
sdk::DeviceMotionData dataOf(const MotionSample& sample) {
    sdk::DeviceMotionData data(new float[sample.size()]);
    std::copy(sample.begin(), sample.end(), data.get());
    return data;
}

}  // namespace

sdk::DeviceRotationEvent rotationEvent(const MotionSample& sample) {
    return sdk::DeviceRotationEvent(dataOf(sample));
}

sdk::DeviceOrientationEvent orientationEvent(const MotionSample& sample) {
    return sdk::DeviceOrientationEvent(dataOf(sample));
}

// Builds a UniversalComponent with the platform name "Linux" over the two directories, with no
// tracking factory.
GenericHost::GenericHost()
    : GenericHost(
          [](std::string temporaryDirectory, std::string documents) {
              return std::make_shared<sdk::UniversalComponent>(std::move(temporaryDirectory), std::move(documents),
                                                               "Linux");
          },
          nullptr) {}

// Members initialise in declaration order, so _directory is constructed before make reads its
// paths, and _component is set before the SDK object is built over it.
GenericHost::GenericHost(const ComponentMaker& make, std::shared_ptr<universal_sdk::TrackingFactory> tracking)
    : _component(make(_directory.file("tmp"), _directory.file("documents"))),
      _sdk(std::make_unique<universal_sdk::OvrixUniversalSDKInternal>(_component, sdk::SDKEdition::Default,
                                                                      std::move(tracking))) {}

// The explicit resets fix the order: the SDK object goes while its component is still alive, then
// the component; _directory and _loggerSettings follow in reverse declaration order.
GenericHost::~GenericHost() {
    _sdk.reset();
    _component.reset();
}

void GenericHost::addPlugin(const std::shared_ptr<sdk::Plugin>& plugin) {
    const sdk::CallStatus status = _sdk->getPluginManager().addPlugin(plugin);
    // ADD_FAILURE marks the test failed but lets it continue, so callers get no status back.
    if (!status.success) {
        ADD_FAILURE() << "adding plug-in '" << plugin->getIdentifier() << "' failed: " << status.error;
    }
}

void GenericHost::removePlugin(const std::string& identifier) {
    _sdk->getPluginManager().removePlugin(identifier);
}

sdk::CallStatus GenericHost::start() {
    // A running SDK ignores start and calls no completion.
    sdk::CallStatus status = sdk::CallStatus::Success();
    _sdk->start([](sdk::StartupConfiguration& configuration) { configuration.setEnsureRunningCameraOnStartup(true); },
                [&](bool success, std::unique_ptr<sdk::Error> error) {
                    if (!success) {
                        // A failure without an error object still becomes a Failure, carrying a
                        // default-constructed Error.
                        status = sdk::CallStatus::Failure(error ? *error : sdk::Error());
                    }
                });
    if (!status.success) {
        return status;
    }
    universal_sdk::ServiceManager& services = _sdk->getServiceManager();
    // Registered only when absent, so a later start reuses the service already there.
    if (!services.isServiceRegistered(ServiceIdentifier::DeviceMotion)) {
        services.registerService(ServiceIdentifier::DeviceMotion);
    }
    // Turns on both streams that pushRotation and pushOrientation feed; this runs even when the
    // SDK was already running.
    services.performOnService<DeviceMotionService>(ServiceIdentifier::DeviceMotion, [](DeviceMotionService& motion) {
        motion.setupRotationEventUpdates(true);
        motion.setupOrientationEventUpdates(true);
    });
    return status;
}

void GenericHost::stop() {
    _sdk->stop();
}

void GenericHost::pushFrame(const sdk::CameraFrame& frame) {
    _component->getCameraModule()->notifyNewCameraFrame(frame);
}

void GenericHost::pushFrames(const std::vector<sdk::CameraFrame>& frames) {
    _component->getCameraModule()->notifyNewCameraFrames(frames);
}

void GenericHost::pushRotation(const MotionSample& sample) {
    _component->getDeviceMotionModule()->notifyNewDeviceRotationEvent(rotationEvent(sample));
}

void GenericHost::pushOrientation(const MotionSample& sample) {
    _component->getDeviceMotionModule()->notifyNewOrientationEvent(orientationEvent(sample));
}

void GenericHost::tick() {
    _component->update();
    _component->draw();
}

}  // namespace ovrix::test
