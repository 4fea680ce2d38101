#pragma once

// Doubles around the SDK object for its tests: the generic platform component with every
// platform step it takes logged, a tracking layer whose tracker manager and ComputerVision
// service log their work, and an eye calculation that logs its release. All write into one
// shared log, so a test sees the order across them.

#include "common/core/CallStatus.h"
#include "sdk/runtime/bridges/PlatformRuntimeInterface.h"
#include "sdk/runtime/bridges/PlatformTrackingInterface.h"
#include "sdk/runtime/platform/UniversalComponent.h"
#include "sdk/runtime/sdk_object/EyeCalculation.h"
#include "sdk/runtime/sdk_object/SDKInterface.h"
#include "sdk/runtime/services/Service.h"
#include "sdk/runtime/services/ServiceManager.h"
#include "sdk/tracking/TrackerManager.h"
#include "sdk/tracking/TrackingFactory.h"
#include "sdk/tracking/manager/TrackerManagerInternal.h"
#include "tests/sdk/runtime/plugins/PluginTestDoubles.h"

#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace ovrix::universal_sdk::test {

// The generic component, logging "component start", "component stop", "component
// disconnect", the plug-in notices and the six render steps the runtime bridge runs.
class LoggingComponent : public ovrix::sdk::UniversalComponent {
public:
    LoggingComponent(const std::string& temporaryDirectory, EventLog& log)
        : UniversalComponent(temporaryDirectory, temporaryDirectory, "Linux"), _log(log) {}
    ~LoggingComponent() override { _log.add("component destroyed"); }

    ovrix::sdk::CallStatus doStart() override {
        step("component start");
        return startStatus;
    }
    void doStop() override { step("component stop"); }

    // The generic rendering module installs render handlers that do nothing; these log.
    void connect(PlatformRuntimeInterface* runtime, UniversalCameraInterface* camera) override {
        UniversalComponent::connect(runtime, camera);
        runtime->setRenderStartHandler([this] {
            step("render start");
            return ovrix::sdk::CallStatus::Success();
        });
        runtime->setRenderResumeHandler([this] { step("render resume"); });
        runtime->setRenderSuspendHandler([this] { step("render suspend"); });
        runtime->setRenderStopHandler([this] { step("render stop"); });
        runtime->setRenderUpdateHandler([this] { step("render update"); });
        runtime->setRenderRenderHandler([this] { step("render draw"); });
    }
    void disconnect(PlatformRuntimeInterface* runtime) override {
        step("component disconnect");
        UniversalComponent::disconnect(runtime);
    }

    void pluginAdded(ovrix::sdk::Plugin& plugin) override {
        step("component added " + plugin.getIdentifier());
        UniversalComponent::pluginAdded(plugin);
    }
    void pluginRemoved(ovrix::sdk::Plugin& plugin) override {
        step("component removed " + plugin.getIdentifier());
        UniversalComponent::pluginRemoved(plugin);
    }

    // One frame of the host's render loop.
    void tick() {
        update();
        draw();
    }

    ovrix::sdk::CallStatus startStatus = ovrix::sdk::CallStatus::Success();
    // Runs after each logged step, with its text.
    std::function<void(const std::string&)> onStep;

private:
    void step(const std::string& text) {
        _log.add(text);
        if (onStep) onStep(text);
    }

    EventLog& _log;
};

// Stands for the ComputerVision service: each update sets the processed frame id of the
// tracking bridge to `frameId`, as the real one does with the tick's results.
class LoggingComputerVisionService : public Service {
public:
    LoggingComputerVisionService(ServiceManager& manager, SDKInterface& sdk, EventLog& log)
        : Service(manager, ServiceIdentifier::ComputerVision, false, false), _sdk(sdk), _log(log) {}
    ~LoggingComputerVisionService() override { _log.add("cv destroyed"); }

    void update() override {
        _log.add("cv update");
        _sdk.getTrackingInterface()->getInternalTrackingParameters().setProcessedFrameId(frameId);
    }
    void startRender() override { _log.add("cv start render"); }
    void endRender() override { _log.add("cv end render"); }

    long frameId = 7;

protected:
    void doInit() override { didInit(); }
    void doInitialized() override {}
    bool doResume() override {
        _log.add("cv resume");
        return true;
    }
    bool doPause() override {
        _log.add("cv pause");
        return true;
    }
    void doSuspend() override {}

private:
    SDKInterface& _sdk;
    EventLog& _log;
};

class LoggingTrackerManager : public TrackerManagerInternal {
public:
    LoggingTrackerManager(SDKInterface& sdk, ResourceManager& resourceManager, EventLog& log)
        : TrackerManagerInternal(sdk, resourceManager), _log(log) {}
    ~LoggingTrackerManager() override { _log.add("tracker manager destroyed"); }

private:
    EventLog& _log;
};

class LoggingTrackingFactory : public TrackingFactory {
public:
    explicit LoggingTrackingFactory(EventLog& log) : _log(log) {}
    ~LoggingTrackingFactory() override { _log.add("tracking factory released"); }

    std::unique_ptr<ovrix::sdk::TrackerManager> createTrackerManager(SDKInterface& sdk, ResourceManager& resources,
                                                                     CalibrationManagerInternal&) override {
        return std::make_unique<LoggingTrackerManager>(sdk, resources, _log);
    }
    std::unique_ptr<Service> createComputerVisionService(ServiceManager& manager, SDKInterface& sdk) override {
        return std::make_unique<LoggingComputerVisionService>(manager, sdk, _log);
    }

private:
    EventLog& _log;
};

class LoggingEyeCalculation : public EyeCalculation {
public:
    explicit LoggingEyeCalculation(EventLog& log) : _log(log) {}
    ~LoggingEyeCalculation() override { _log.add("eye calculation released"); }

    bool calculateEye(float, int, int, int, const std::unique_ptr<keldra::CalibrationData>&,
                      const std::unique_ptr<keldra::CalibrationData>&, std::array<float, 16>&,
                      std::array<float, 16>&) override {
        return false;
    }

private:
    EventLog& _log;
};

}  // namespace ovrix::universal_sdk::test
