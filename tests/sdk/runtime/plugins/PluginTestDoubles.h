#pragma once

// Test doubles for the plug-in API and the plug-in manager: a plug-in and an observer that
// record what they are told in one shared log, a delegate standing for the SDK object, and
// Camera and DeviceMotion services with the observer lists the real ones have, made by a
// service factory so that the plug-in manager meets them through the service manager.

#include "common/camera/CameraFrame.h"
#include "common/camera/ManagedCameraFrame.h"
#include "sdk/runtime/interfaces/CameraServiceObserver.h"
#include "sdk/runtime/interfaces/DeviceMotionServiceObserver.h"
#include "sdk/runtime/parameters/CameraParameters.h"
#include "sdk/runtime/parameters/RuntimeParameters.h"
#include "sdk/runtime/parameters/TrackingParameters.h"
#include "sdk/runtime/plugin_manager/PluginManagerInternalDelegate.h"
#include "sdk/runtime/plugins/CameraFrameInputPluginModule.h"
#include "sdk/runtime/plugins/Plugin.h"
#include "sdk/runtime/plugins/PluginManagerObserver.h"
#include "sdk/runtime/plugins/RecognizedTargetsBucket.h"
#include "sdk/runtime/services/Service.h"
#include "sdk/runtime/services/ServiceFactoryInterface.h"
#include "sdk/runtime/services/ServiceManager.h"
#include "sdk/runtime/support/ObserverManager.h"
#include "tests/support/RunOnOwnThread.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace ovrix::universal_sdk::test {

// What the doubles were told, in order, from any thread.
class EventLog {
public:
    void add(std::string event) {
        std::lock_guard<std::mutex> guard(_mutex);
        _events.push_back(std::move(event));
    }
    std::vector<std::string> events() const {
        std::lock_guard<std::mutex> guard(_mutex);
        return _events;
    }
    void clear() {
        std::lock_guard<std::mutex> guard(_mutex);
        _events.clear();
    }

private:
    mutable std::mutex _mutex;
    std::vector<std::string> _events;
};

// A camera source that hands whatever frames it is given to the SDK's handlers.
class FrameSourceModule : public ovrix::sdk::CameraFrameInputPluginModule {
public:
    explicit FrameSourceModule(bool requestsRendering = false) : CameraFrameInputPluginModule(requestsRendering) {}

    void onCameraReleased() override {}
    void onCameraReleaseFailed(const ovrix::sdk::Error&) override {}

    void deliver(const ovrix::sdk::CameraFrame& frame) { notifyNewUnmanagedCameraFrameToSDK(frame); }
    void deliver(const std::vector<ovrix::sdk::CameraFrame>& frames) { notifyNewUnmanagedCameraFramesToSDK(frames); }
};

// Logs every call the SDK makes as "<identifier> <call>"; hooks run after the log line.
class RecordingPlugin : public ovrix::sdk::Plugin {
public:
    RecordingPlugin(std::string identifier, EventLog& log) : Plugin(std::move(identifier)), _log(log) {}

    void initialize(const std::string& directory, ovrix::sdk::PluginParameterCollection& parameters) override {
        record("initialize " + directory);
        runtimeParametersSeen = &parameters.getRuntimeParameters();
        if (onInitialize) onInitialize();
    }
    void setSDKEdition(ovrix::sdk::SDKEdition edition) override {
        record("edition " + std::to_string(static_cast<int>(edition)));
    }
    void pause() override { record("pause"); }
    void resume(unsigned int argument) override {
        record("resume " + std::to_string(argument));
        if (onResume) onResume();
    }
    void destroy() override { record("destroy"); }
    void cameraFrameAvailable(ovrix::sdk::ManagedCameraFrame& frame) override {
        record("frame " + std::to_string(frame.getId()));
    }
    void cameraFramesAvailable(std::vector<ovrix::sdk::ManagedCameraFrame>& frames) override {
        record("frames " + std::to_string(frames.size()));
    }
    void deviceRotationEventAvailable(const ovrix::sdk::DeviceRotationEvent&) override { record("rotation"); }
    void deviceOrientationEventAvailable(const ovrix::sdk::DeviceOrientationEvent&) override {
        record("orientation");
    }
    void prepareUpdate() override {
        record("prepare");
        if (onPrepareUpdate) onPrepareUpdate();
    }
    void update(const ovrix::sdk::RecognizedTargetsBucket& bucket) override {
        record("update " + std::to_string(bucket.getImageTargets().size()));
        bucketSeen = &bucket;
        if (onUpdate) onUpdate();
    }

    using Plugin::setCameraFrameInputPluginModule;

    std::function<void()> onInitialize;
    std::function<void()> onResume;
    std::function<void()> onPrepareUpdate;
    std::function<void()> onUpdate;
    const ovrix::sdk::RuntimeParameters* runtimeParametersSeen = nullptr;
    const ovrix::sdk::RecognizedTargetsBucket* bucketSeen = nullptr;

private:
    void record(const std::string& call) { _log.add(getIdentifier() + " " + call); }

    EventLog& _log;
};

// Logs every notice as "<name> <notice> <plug-in identifier>".
class RecordingObserver : public ovrix::sdk::PluginManagerObserver {
public:
    RecordingObserver(std::string name, EventLog& log) : _name(std::move(name)), _log(log) {}

    void pluginAdded(ovrix::sdk::Plugin& plugin) override { record("added", plugin); }
    void pluginRemoved(ovrix::sdk::Plugin& plugin) override { record("removed", plugin); }
    void pluginEnabled(ovrix::sdk::Plugin& plugin) override { record("enabled", plugin); }
    void pluginDisabled(ovrix::sdk::Plugin& plugin) override { record("disabled", plugin); }

private:
    void record(const std::string& notice, ovrix::sdk::Plugin& plugin) {
        _log.add(_name + " " + notice + " " + plugin.getIdentifier());
    }

    std::string _name;
    EventLog& _log;
};

// The SDK object as the plug-in manager sees it.
class FakeDelegate : public PluginManagerInternalDelegate {
public:
    std::string getPluginSpecificTemporaryDirectory() override { return directory; }
    PluginParameterCollectionInternal getPluginParameterCollection() override {
        return PluginParameterCollectionInternal(runtimeParameters, cameraParameters, trackingParameters);
    }
    void evaluateJavaScript(const std::string&) override {}

    std::string directory = "/tmp/sdk/plugins";
    ovrix::sdk::RuntimeParameters runtimeParameters;
    ovrix::sdk::CameraParameters cameraParameters;
    ovrix::sdk::TrackingParameters trackingParameters;
};

// A service that initialises at once and resumes and pauses without work.
class QuietService : public Service {
public:
    QuietService(ServiceManager& manager, const ServiceIdentifier& identifier) : Service(manager, identifier, true, false) {}

    std::function<void()> onUpdate;
    void update() override {
        if (onUpdate) onUpdate();
    }

protected:
    void doInit() override { didInit(); }
    void doInitialized() override {}
    bool doResume() override { return true; }
    bool doPause() override { return true; }
    void doSuspend() override {}
};

// The Camera service's frame road without the platform camera: frames are wrapped without
// copying and handed to every observer, in subscription order, under the list's lock.
class FakeCameraService : public QuietService, public common_code::ObserverManager<CameraServiceObserver> {
public:
    explicit FakeCameraService(ServiceManager& manager) : QuietService(manager, ServiceIdentifier::Camera) {}
    ~FakeCameraService() override {
        if (onDestroyed) onDestroyed(countObservers());
    }

    // Told how many observers are still subscribed when the service goes.
    std::function<void(int)> onDestroyed;

    void newUnmanagedCameraFramesAvailable(const std::vector<ovrix::sdk::CameraFrame>& frames) {
        std::vector<ovrix::sdk::ManagedCameraFrame> managed(frames.begin(), frames.end());
        common_code::ObserverManager<CameraServiceObserver>::iterateObservers(
            [&managed](CameraServiceObserver* observer) { observer->newCameraFramesAvailable(managed); });
    }
    int countObservers() {
        int count = 0;
        common_code::ObserverManager<CameraServiceObserver>::iterateObservers([&count](CameraServiceObserver*) { ++count; });
        return count;
    }
};

class FakeDeviceMotionService : public QuietService, public common_code::ObserverManager<DeviceMotionServiceObserver> {
public:
    explicit FakeDeviceMotionService(ServiceManager& manager) : QuietService(manager, ServiceIdentifier::DeviceMotion) {}

    void rotate(const ovrix::sdk::DeviceRotationEvent& event) {
        common_code::ObserverManager<DeviceMotionServiceObserver>::iterateObservers(
            [&event](DeviceMotionServiceObserver* observer) { observer->deviceRotationEventAvailable(event); });
    }
    int countObservers() {
        int count = 0;
        common_code::ObserverManager<DeviceMotionServiceObserver>::iterateObservers(
            [&count](DeviceMotionServiceObserver*) { ++count; });
        return count;
    }
};

// Makes the three services above; ComputerVision is a QuietService whose update the test sets.
class FakeServiceFactory : public ServiceFactoryInterface {
public:
    std::unique_ptr<Service> createCameraService(ServiceManager& manager) override {
        return std::make_unique<FakeCameraService>(manager);
    }
    std::unique_ptr<Service> createComputerVisionService(ServiceManager& manager) override {
        auto service = std::make_unique<QuietService>(manager, ServiceIdentifier::ComputerVision);
        service->onUpdate = computerVisionUpdate;
        return service;
    }
    std::unique_ptr<Service> createDeviceMotionService(ServiceManager& manager) override {
        return std::make_unique<FakeDeviceMotionService>(manager);
    }

    std::function<void()> computerVisionUpdate;
};

inline ovrix::sdk::CameraFrame makeFrame(long id) {
    const ovrix::sdk::ColorCameraFrameMetadata metadata(60.0f, ovrix::sdk::Size<int>{4, 2}, ovrix::sdk::CameraPosition::Back,
                                                        ovrix::sdk::ColorSpace::Grayscale, 1000000000);
    return ovrix::sdk::CameraFrame(id, id * 1000, metadata, {});
}

inline ovrix::sdk::DeviceRotationEvent makeRotation() {
    return ovrix::sdk::DeviceRotationEvent(ovrix::sdk::DeviceMotionData(new float[16]()));
}

using ovrix::test::runOnOwnThread;

}  // namespace ovrix::universal_sdk::test
