#pragma once

#include "sdk/runtime/interfaces/ServiceObserver.h"
#include "sdk/runtime/services/ServiceIdentifier.h"
#include "sdk/runtime/services/ServiceState.h"
#include "sdk/runtime/support/ObserverManager.h"

#include <atomic>

namespace ovrix::universal_sdk {

class ServiceManager;

// Base of every long-lived background function of the SDK core. A service exists while it is
// registered with the service manager, which creates, initialises, resumes, pauses and
// destroys it, and calls its per-tick operations while it is Running.
//
// Lifecycle: New -> Initializing (init) -> Paused or Running (didInit, by the start-paused
// flag) -> Running <-> Paused (resume and pause, when the service's own step answers true)
// -> Destroyed. Suspended is entered only through suspend().
class Service : public common_code::ObserverManager<ServiceObserver> {
public:
    Service(ServiceManager& manager, const ServiceIdentifier& identifier, bool startPaused, bool keepAlive);
    ~Service() override;

    // Initializing, then doInit(), which ends by calling didInit() on the same thread. The
    // manager keeps the service alive until init() returns, also when an observer of its
    // initialisation unregisters it.
    void init();
    // Running when doResume() answers true.
    void resume();
    // Paused when doPause() answers true.
    void pause();
    // doSuspend(), then Suspended.
    void suspend();

    virtual void surfaceChanged(int /*width*/, int /*height*/) {}
    virtual void update() {}
    virtual void startRender() {}
    virtual void endRender() {}
    virtual bool isPlatformServiceInitialized() { return false; }
    virtual void platformServiceStarted() {}
    virtual void platformServiceFailed() {}

    ServiceState getState() const { return _state.load(); }
    const ServiceIdentifier& getIdentifier() const { return _identifier; }
    bool getKeepServiceAlive() const { return _keepAlive.load(); }

protected:
    // Ends the initialisation: Paused or Running, doInitialized(), then the manager tells its
    // observers.
    void didInit();
    ServiceManager& getServiceManager() const { return _manager; }

    virtual void doInit() = 0;
    virtual void doInitialized() = 0;
    virtual bool doResume() = 0;
    virtual bool doPause() = 0;
    virtual void doSuspend() = 0;

private:
    friend class ServiceManager;

    void setKeepServiceAlive(bool keepAlive) { _keepAlive = keepAlive; }

    std::atomic<ServiceState> _state{ServiceState::New};
    const ServiceIdentifier _identifier;
    const bool _startPaused;
    std::atomic<bool> _keepAlive;
    ServiceManager& _manager;
};

}  // namespace ovrix::universal_sdk
