#pragma once

// Stand-ins for the services that the fixed factory gets from the SDK object: a Camera and a
// DeviceMotion service that record their lifecycle, and a ComputerVision service that, like
// the real one, observes the service manager and registers the Camera service while it
// initialises.

#include "sdk/runtime/services/Service.h"
#include "sdk/runtime/services/ServiceFactoryInterface.h"
#include "sdk/runtime/services/ServiceManager.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ovrix::universal_sdk::test {

// What happened to the fakes, kept outside them so it survives their destruction.
struct ServiceLog {
    std::vector<std::string> events;
    int updates = 0;
    int startRenders = 0;
    int endRenders = 0;

    void add(const ServiceIdentifier& identifier, const std::string& event) {
        events.push_back(identifier.toString() + " " + event);
    }
};

class FakeService : public Service {
public:
    FakeService(ServiceManager& manager, const ServiceIdentifier& identifier, ServiceLog& log)
        : Service(manager, identifier, true, false), _log(log) {}
    ~FakeService() override { _log.add(getIdentifier(), "destroyed"); }

    void surfaceChanged(int width, int height) override {
        _log.add(getIdentifier(), "surface " + std::to_string(width) + "x" + std::to_string(height));
    }
    void update() override {
        ++_log.updates;
        _log.add(getIdentifier(), "update");
        if (onUpdate) onUpdate();
    }
    void startRender() override { ++_log.startRenders; }
    void endRender() override { ++_log.endRenders; }

    bool resumeAnswer = true;
    bool pauseAnswer = true;
    // Runs at the end of the service's own initialisation step, after its state is set.
    std::function<void()> onInitialized;
    std::function<void()> onUpdate;

protected:
    void doInit() override {
        _log.add(getIdentifier(), "init");
        didInit();
        // Still inside its own initialisation: the service must be alive here.
        _log.add(getIdentifier(), "init returned");
    }
    void doInitialized() override {
        _log.add(getIdentifier(), "initialized");
        if (onInitialized) onInitialized();
    }
    bool doResume() override {
        _log.add(getIdentifier(), "resume");
        return resumeAnswer;
    }
    bool doPause() override {
        _log.add(getIdentifier(), "pause");
        return pauseAnswer;
    }
    void doSuspend() override { _log.add(getIdentifier(), "suspend"); }

    ServiceLog& _log;
};

class FakeComputerVisionService : public FakeService, public ServiceManagerObserver {
public:
    FakeComputerVisionService(ServiceManager& manager, ServiceLog& log)
        : FakeService(manager, ServiceIdentifier::ComputerVision, log) {}
    ~FakeComputerVisionService() override { getServiceManager().removeObserver(*this); }

    // While it holds trackers it refuses the Camera service's termination.
    bool holdsTrackers = false;

    bool proceedServiceTermination(const ServiceIdentifier& identifier) override {
        return !(holdsTrackers && identifier == ServiceIdentifier::Camera);
    }

protected:
    void doInit() override {
        getServiceManager().addObserver(*this);
        if (!getServiceManager().isServiceRegistered(ServiceIdentifier::Camera)) {
            getServiceManager().registerService(ServiceIdentifier::Camera);
        }
        FakeService::doInit();
    }
};

// The SDK object as the service factory sees it.
class FakeSDK : public ServiceFactoryInterface {
public:
    ServiceLog log;
    // Set on every new service before it is initialised.
    std::function<void(FakeService&)> prepare;

    std::unique_ptr<Service> createCameraService(ServiceManager& manager) override {
        return made(std::make_unique<FakeService>(manager, ServiceIdentifier::Camera, log));
    }
    std::unique_ptr<Service> createComputerVisionService(ServiceManager& manager) override {
        return made(std::make_unique<FakeComputerVisionService>(manager, log));
    }
    std::unique_ptr<Service> createDeviceMotionService(ServiceManager& manager) override {
        return made(std::make_unique<FakeService>(manager, ServiceIdentifier::DeviceMotion, log));
    }

private:
    template <typename T>
    std::unique_ptr<Service> made(std::unique_ptr<T> service) {
        if (prepare) prepare(*service);
        return service;
    }
};

}  // namespace ovrix::universal_sdk::test
