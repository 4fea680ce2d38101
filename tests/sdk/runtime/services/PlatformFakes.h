#pragma once

// The platform side of the Camera and DeviceMotion services for their tests: a platform camera
// and a platform device motion that log every call and keep the completions for the test to
// answer, and a service factory that builds the real services over them and a real plug-in
// manager, as the SDK object does.

#include "common/camera/CameraFrame.h"
#include "common/camera/ManagedCameraFrame.h"
#include "sdk/runtime/interfaces/PlatformCameraInterface.h"
#include "sdk/runtime/interfaces/PlatformDeviceMotionInterface.h"
#include "sdk/runtime/plugin_manager/PluginManagerInternal.h"
#include "sdk/runtime/services/CameraService.h"
#include "sdk/runtime/services/DeviceMotionService.h"
#include "sdk/runtime/services/ServiceFactoryInterface.h"
#include "tests/sdk/runtime/plugins/PluginTestDoubles.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace ovrix::universal_sdk::test {

// "0,2,1": the camera types of the frames, in order.
inline std::string cameraTypes(const std::vector<ovrix::sdk::ManagedCameraFrame>& frames) {
    std::string text;
    for (const ovrix::sdk::ManagedCameraFrame& frame : frames) {
        text += (text.empty() ? "" : ",") + std::to_string(static_cast<int>(frame.getCameraType()));
    }
    return text;
}

inline ovrix::sdk::CameraFrame frameOfType(long id, int type,
                                           const std::vector<ovrix::sdk::CameraFramePlane>& planes = {}) {
    const ovrix::sdk::ColorCameraFrameMetadata metadata(60.0f, ovrix::sdk::Size<int>{4, 2},
                                                        ovrix::sdk::CameraPosition::Back,
                                                        ovrix::sdk::ColorSpace::Grayscale, 1000000000);
    return ovrix::sdk::CameraFrame(id, "camera", 0, static_cast<ovrix::sdk::CameraType>(type), id, metadata, planes);
}

// Logs "camera <call>". Start and stop completions are kept until the test answers them with
// completeStart/completeStop, unless `answerAtOnce` is set.
class FakePlatformCamera : public PlatformCameraInterface {
public:
    explicit FakePlatformCamera(EventLog& log) : _log(log) {}

    void setup() override { _log.add("camera setup"); }
    void start(std::function<void(bool)> completion) override {
        _log.add("camera start");
        keep(_pendingStart, std::move(completion));
    }
    void stop(std::function<void(bool)> completion) override {
        _log.add("camera stop");
        keep(_pendingStop, std::move(completion));
    }
    void teardown() override { _log.add("camera teardown"); }
    void update() override { _log.add("camera update"); }
    void enableAsyncHandlers() override { _log.add("camera enable async"); }
    void forceAsyncHandlersCancellation() override { _log.add("camera cancel async"); }
    void newCameraFramesAvailable(std::vector<ovrix::sdk::ManagedCameraFrame>& frames) override {
        _log.add("camera frames " + cameraTypes(frames));
        if (onFrames) onFrames(frames);
    }

    void completeStart(bool success) { take(_pendingStart)(success); }
    void completeStop(bool success) { take(_pendingStop)(success); }
    bool hasPendingStart() {
        std::lock_guard<std::mutex> guard(_mutex);
        return static_cast<bool>(_pendingStart);
    }
    bool hasPendingStop() {
        std::lock_guard<std::mutex> guard(_mutex);
        return static_cast<bool>(_pendingStop);
    }

    // The platform delivering frames through the handlers the service installed.
    bool deliver(const ovrix::sdk::CameraFrame& frame) { return notifyNewUnmanagedCameraFrame(frame); }
    bool deliver(const std::vector<ovrix::sdk::CameraFrame>& frames) { return notifyNewUnmanagedCameraFrames(frames); }

    // Answer every start and stop at once with this outcome instead of keeping it.
    bool answerAtOnce = false;
    bool answer = true;
    // Runs when the frames come back to the platform side.
    std::function<void(std::vector<ovrix::sdk::ManagedCameraFrame>&)> onFrames;

private:
    void keep(std::function<void(bool)>& slot, std::function<void(bool)> completion) {
        if (answerAtOnce) {
            completion(answer);
            return;
        }
        std::lock_guard<std::mutex> guard(_mutex);
        slot = std::move(completion);
    }
    std::function<void(bool)> take(std::function<void(bool)>& slot) {
        std::lock_guard<std::mutex> guard(_mutex);
        std::function<void(bool)> completion = std::move(slot);
        slot = nullptr;
        return completion;
    }

    EventLog& _log;
    std::mutex _mutex;
    std::function<void(bool)> _pendingStart;
    std::function<void(bool)> _pendingStop;
};

// Logs "motion <call> <stream>"; completions are answered at once.
class FakePlatformDeviceMotion : public PlatformDeviceMotionInterface {
public:
    explicit FakePlatformDeviceMotion(EventLog& log) : _log(log) {}

    void setupRotationEventUpdates() override { _log.add("motion setup rotation"); }
    void startRotationEventUpdates(std::function<void(bool)> completion) override {
        _log.add("motion start rotation");
        completion(true);
    }
    void stopRotationEventUpdates(std::function<void(bool)> completion) override {
        _log.add("motion stop rotation");
        completion(true);
    }
    void teardownRotationEventUpdates() override { _log.add("motion teardown rotation"); }
    void setupOrientationEventUpdates() override { _log.add("motion setup orientation"); }
    void startOrientationEventUpdates(std::function<void(bool)> completion) override {
        _log.add("motion start orientation");
        completion(true);
    }
    void stopOrientationEventUpdates(std::function<void(bool)> completion) override {
        _log.add("motion stop orientation");
        completion(true);
    }
    void teardownOrientationEventUpdates() override { _log.add("motion teardown orientation"); }

    // The platform delivering a sample; false when the service installed no handler.
    bool rotate(const ovrix::sdk::DeviceRotationEvent& event) { return notifyNewRotationEvent(event); }
    bool orient(const ovrix::sdk::DeviceOrientationEvent& event) { return notifyNewOrientationEvent(event); }

private:
    EventLog& _log;
};

// The SDK object's part in making the Camera and DeviceMotion services.
class RealServiceFactory : public ServiceFactoryInterface {
public:
    explicit RealServiceFactory(PluginManagerInternal& plugins) : _plugins(plugins) {}

    std::unique_ptr<Service> createCameraService(ServiceManager& manager) override {
        return std::make_unique<CameraService>(manager, _plugins, camera);
    }
    std::unique_ptr<Service> createComputerVisionService(ServiceManager&) override { return nullptr; }
    std::unique_ptr<Service> createDeviceMotionService(ServiceManager& manager) override {
        return std::make_unique<DeviceMotionService>(manager, _plugins, motion);
    }

    std::shared_ptr<PlatformCameraInterface> camera;
    std::shared_ptr<PlatformDeviceMotionInterface> motion;

private:
    PluginManagerInternal& _plugins;
};

// Logs what the Camera service tells an input module as "module <call>".
class LoggingInputModule : public ovrix::sdk::CameraFrameInputPluginModule {
public:
    explicit LoggingInputModule(EventLog& log) : CameraFrameInputPluginModule(false), _log(log) {}

    void onCameraReleased() override { _log.add("module released"); }
    void onCameraReleaseFailed(const ovrix::sdk::Error& error) override {
        _log.add("module release failed " + std::to_string(error.getCode()));
    }
    void pauseCameraFrameUpdates() override { _log.add("module pause frames"); }
    void resumeCameraFrameUpdates() override { _log.add("module resume frames"); }

    void giveCameraBack() { notifyPluginCameraReleased(); }
    void deliver(const std::vector<ovrix::sdk::CameraFrame>& frames) { notifyNewUnmanagedCameraFramesToSDK(frames); }

private:
    EventLog& _log;
};

// The events that start with `prefix`, in order.
inline std::vector<std::string> eventsStartingWith(const EventLog& log, const std::string& prefix) {
    std::vector<std::string> selected;
    for (const std::string& event : log.events()) {
        if (event.compare(0, prefix.size(), prefix) == 0) {
            selected.push_back(event);
        }
    }
    return selected;
}

}  // namespace ovrix::universal_sdk::test
