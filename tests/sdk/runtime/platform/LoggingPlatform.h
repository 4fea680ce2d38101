/*
 * Test doubles for the platform layer that record each call into one shared CallLog as a plain
 * string, so a test can compare the exact sequence against an expected list. Every module keeps a
 * reference to the same log. Where the base class has a connecting step, a module logs first and
 * then runs that step, so the log shows the order in which the component drove the modules. The
 * camera keeps its start and stop completions for the test to fire later, while the motion module
 * fires them immediately with a settable answer. LoggingComponent holds the required modules by
 * value and the motion module by shared pointer, and LoggingCore stands in for the core on the
 * runtime bridge's tick.
 */
#pragma once

// A platform layer for the tests of the platform component, its modules and the bridges: one
// module of each kind that logs every call the SDK core makes into it ("<module> <call>"), and
// a component that registers them and logs its own operations.

#include "common/core/CallStatus.h"
#include "common/core/Error.h"
#include "sdk/runtime/interfaces/RuntimeModuleInterface.h"
#include "sdk/runtime/platform/OvrixPlatformComponent.h"
#include "sdk/runtime/platform/PlatformCameraModule.h"
#include "sdk/runtime/platform/PlatformDeviceMotionModule.h"
#include "sdk/runtime/platform/PlatformMetadataModule.h"
#include "sdk/runtime/platform/PlatformRenderingModule.h"
#include "sdk/runtime/platform/PlatformResourceModule.h"
#include "sdk/runtime/platform/PlatformRuntimeModule.h"
#include "sdk/runtime/platform/PlatformTrackingModule.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace ovrix::sdk::test {

// Every method locks _mutex, so a call logged from another thread cannot interleave with a read or
// a clear from the test.
class CallLog {
public:
    void add(std::string call) {
        std::lock_guard<std::mutex> guard(_mutex);
        _calls.push_back(std::move(call));
    }
    // Returns a copy taken under the lock, so the caller compares it without holding the mutex
    // while further calls may be added.
    std::vector<std::string> calls() const {
        std::lock_guard<std::mutex> guard(_mutex);
        return _calls;
    }
    void clear() {
        std::lock_guard<std::mutex> guard(_mutex);
        _calls.clear();
    }

private:
    // mutable so that the const calls() can still lock it.
    mutable std::mutex _mutex;
    std::vector<std::string> _calls;
};

class LoggingMetadataModule : public PlatformMetadataModule {
public:
    // Only connect and disconnect are logged; the getters return fixed strings, which lets a test
    // check a value such as the OS name without a log entry.
    explicit LoggingMetadataModule(CallLog& log) : _log(log) {}

    void connect() override { _log.add("metadata connect"); }
    void disconnect() override { _log.add("metadata disconnect"); }
    std::string getOSName() override { return "TestOS"; }
    std::string getOSVersion() override { return "1.0"; }
    // The name is dropped, so getDevelopmentFrameworkName returns "tests" whatever was set.
    void setDevelopmentFrameworkName(const std::string&) override {}
    std::string getDevelopmentFrameworkName() const override { return "tests"; }
    std::string getTemporaryDirectory() override { return temporaryDirectory; }
    // Derived from temporaryDirectory, so moving that field moves both; with the default it is
    // "/tmp/test/documents".
    std::string getDocumentDirectory() override { return temporaryDirectory + "/documents"; }
    std::string getDeviceManufacturer() override { return "maker"; }
    std::string getDeviceModel() override { return "model"; }

    // The SDK object makes its plug-in directory below it: a test that builds one points it
    // at a directory of its own.
    std::string temporaryDirectory = "/tmp/test";

private:
    // A reference to a log owned elsewhere; the log must outlive the module.
    CallLog& _log;
};

class LoggingRuntimeModule : public PlatformRuntimeModule {
public:
    // The owning component goes to the base constructor; the log is only used for entries.
    LoggingRuntimeModule(OvrixPlatformComponent& component, CallLog& log) : PlatformRuntimeModule(component), _log(log) {}

    // Logs first, then runs the base connecting step, so the entry marks when the component
    // reached this module.
    void connect() override {
        _log.add("runtime connect");
        doConnect();
    }
    void disconnect() override {
        _log.add("runtime disconnect");
        doDisconnect();
    }
    // Forwards unchanged to the base; the Wiring fixture uses it to link the runtime bridge before
    // the component is connected.
    void setRuntimeInterface(universal_sdk::PlatformRuntimeInterface* bridge) override {
        PlatformRuntimeModule::setRuntimeInterface(bridge);
    }

private:
    CallLog& _log;
};

// Start and stop completions are kept for the test to answer.
class LoggingCameraModule : public PlatformCameraModule {
public:
    LoggingCameraModule(OvrixPlatformComponent& component, CallLog& log) : PlatformCameraModule(component), _log(log) {}

    void connect() override {
        _log.add("camera connect");
        doConnect();
    }
    void disconnect() override {
        _log.add("camera disconnect");
        doDisconnect();
    }
    void setCameraInterface(universal_sdk::UniversalCameraInterface* bridge) override {
        PlatformCameraModule::setCameraInterface(bridge);
    }
    void doSetup() override { _log.add("camera setup"); }
    // Keeps the completion instead of calling it, so the bridge's start stays outstanding until
    // the test calls pendingStart; a second start replaces an unanswered one.
    void doStart(std::function<void(bool)> completion) override {
        _log.add("camera start");
        pendingStart = std::move(completion);
    }
    void doStop(std::function<void(bool)> completion) override {
        _log.add("camera stop");
        pendingStop = std::move(completion);
    }
    void doTeardown() override { _log.add("camera teardown"); }
    void doEnableAsyncHandlers() override { _log.add("camera enable async"); }
    void doForceAsyncHandlersCancellation() override { _log.add("camera cancel async"); }

    // Empty until the first start or stop; calling an empty std::function throws
    // std::bad_function_call.
    std::function<void(bool)> pendingStart;
    std::function<void(bool)> pendingStop;

private:
    CallLog& _log;
};

class LoggingTrackingModule : public PlatformTrackingModule {
public:
    explicit LoggingTrackingModule(CallLog& log) : _log(log) {}

    void connect() override { _log.add("tracking connect"); }
    void disconnect() override { _log.add("tracking disconnect"); }
    void setTrackingInterface(universal_sdk::PlatformTrackingInterface* bridge) override {
        PlatformTrackingModule::setTrackingInterface(bridge);
    }

private:
    CallLog& _log;
};

class LoggingRenderingModule : public PlatformRenderingModule {
public:
    LoggingRenderingModule(OvrixPlatformComponent& component, CallLog& log)
        : PlatformRenderingModule(component), _log(log) {}

    using PlatformRenderingModule::connect;
    using PlatformRenderingModule::disconnect;
    // These bridge-taking overloads would hide the base's plain connect and disconnect; the
    // using-declarations above keep those plain versions callable on this type.
    void connect(universal_sdk::PlatformRuntimeInterface* bridge) override {
        _log.add("rendering connect");
        doConnect(bridge);
    }
    void disconnect(universal_sdk::PlatformRuntimeInterface* bridge) override {
        _log.add("rendering disconnect");
        doDisconnect(bridge);
    }
    // Logs, then returns startStatus, so a test can make the rendering start fail after the
    // component's own start succeeded.
    CallStatus doStart() override {
        _log.add("render start");
        return startStatus;
    }
    void doResume() override { _log.add("render resume"); }
    void doUpdate() override { _log.add("render update"); }
    void doBeginRender() override { _log.add("render begin"); }
    void doEndRender() override { _log.add("render end"); }
    void doSuspend() override { _log.add("render suspend"); }
    void doStop() override { _log.add("render stop"); }

    // Success by default; set it to a Failure to see how the runtime bridge's start reports it.
    CallStatus startStatus = CallStatus::Success();

private:
    CallLog& _log;
};

// Start and stop completions are answered at once with `answer`.
class LoggingDeviceMotionModule : public PlatformDeviceMotionModule {
public:
    explicit LoggingDeviceMotionModule(CallLog& log) : _log(log) {}

    void connect() override {
        _log.add("motion connect");
        doConnect();
    }
    void disconnect() override {
        _log.add("motion disconnect");
        doDisconnect();
    }
    void setDeviceMotionInterface(universal_sdk::UniversalDeviceMotionInterface* bridge) override {
        PlatformDeviceMotionModule::setDeviceMotionInterface(bridge);
    }
    void doSetupRotationEventUpdates() override { _log.add("motion setup rotation"); }
    // Calls the completion before returning, so the bridge's completion runs synchronously with
    // the current answer.
    void doStartRotationEventUpdates(std::function<void(bool)> completion) override {
        _log.add("motion start rotation");
        completion(answer);
    }
    void doStopRotationEventUpdates(std::function<void(bool)> completion) override {
        _log.add("motion stop rotation");
        completion(answer);
    }
    void doTeardownRotationEventUpdates() override { _log.add("motion teardown rotation"); }
    void doSetupOrientationEventUpdates() override { _log.add("motion setup orientation"); }
    void doStartOrientationEventUpdates(std::function<void(bool)> completion) override {
        _log.add("motion start orientation");
        completion(answer);
    }
    void doStopOrientationEventUpdates(std::function<void(bool)> completion) override {
        _log.add("motion stop orientation");
        completion(answer);
    }
    void doTeardownOrientationEventUpdates() override { _log.add("motion teardown orientation"); }

    // Shared by all four start and stop calls of both streams; setting it to false makes each of
    // them report failure.
    bool answer = true;

private:
    CallLog& _log;
};

// Registers the logging modules (the device-motion module when asked) and logs its own
// operations as "component <call>".
class LoggingComponent : public OvrixPlatformComponent {
public:
    // Members are built in declaration order, so metadata through rendering exist before the body
    // registers them, and motion is still empty until the body creates it.
    explicit LoggingComponent(CallLog& log, bool withDeviceMotion = true)
        : metadata(log), runtime(*this, log), camera(*this, log), tracking(log), rendering(*this, log), _log(log) {
        // Registers references to the by-value members; the registration test shows the component
        // does not own required modules.
        registerRequiredPlatformComponents(metadata, runtime, camera, tracking, rendering);
        if (withDeviceMotion) {
            motion = std::make_shared<LoggingDeviceMotionModule>(log);
        }
        // The resource slot is left empty, and motion is null when withDeviceMotion is false, so
        // getPlatformDeviceMotionModule then returns null.
        registerOptionalPlatformComponents(nullptr, motion);
    }

    // Not logged itself, so the connect-order test sees only the modules' own connect entries.
    void connect(universal_sdk::PlatformRuntimeInterface* runtimeBridge,
                 universal_sdk::UniversalCameraInterface* cameraBridge) override {
        doConnect(runtimeBridge, cameraBridge);
    }
    void disconnect(universal_sdk::PlatformRuntimeInterface* runtimeBridge) override { doDisconnect(runtimeBridge); }
    CallStatus doStart() override {
        _log.add("component start");
        return startStatus;
    }
    void doStop() override { _log.add("component stop"); }
    // Logs the frame id, for example frame 3 gives "component frame 3".
    void managedCameraFrameAvailable(ManagedCameraFrame& frame) override {
        _log.add("component frame " + std::to_string(frame.getId()));
    }
    // Logs only the count, for example a delivery of two frames gives "component frames 2".
    void managedCameraFramesAvailable(std::vector<ManagedCameraFrame>& frames) override {
        _log.add("component frames " + std::to_string(frames.size()));
    }
    void pluginAdded(Plugin&) override { _log.add("component plugin added"); }
    void pluginRemoved(Plugin&) override { _log.add("component plugin removed"); }

    using OvrixPlatformComponent::registerOptionalPlatformComponents;

    CallStatus startStatus = CallStatus::Success();
    LoggingMetadataModule metadata;
    LoggingRuntimeModule runtime;
    LoggingCameraModule camera;
    LoggingTrackingModule tracking;
    LoggingRenderingModule rendering;
    // Null when the component was built without device motion.
    std::shared_ptr<LoggingDeviceMotionModule> motion;

private:
    CallLog& _log;
};

// The SDK core as the runtime bridge sees it: logs each tick operation as "core <call>".
class LoggingCore : public RuntimeModuleInterface {
public:
    explicit LoggingCore(CallLog& log) : _log(log) {}

    void update() override { _log.add("core update"); }
    void draw() override { _log.add("core draw"); }
    // For example a 640 by 480 size logs "core surface 640x480".
    void surfaceChanged(Size<int> size) override {
        _log.add("core surface " + std::to_string(size.width) + "x" + std::to_string(size.height));
    }
    // The angle is truncated to an int, so 90.0f logs "core angle 90" and 89.9f would log "core
    // angle 89".
    void cameraToSurfaceAngleChanged(float angle) override {
        _log.add("core angle " + std::to_string(static_cast<int>(angle)));
    }

private:
    CallLog& _log;
};

}  // namespace ovrix::sdk::test
