/*
 * Sets a service's state around each subclass step. init holds the manager's dispatch scope
 * through doInit. didInit picks Paused or Running, then reports to the manager. resume and pause
 * change the state only when the subclass step answers true.
 */
#include "sdk/runtime/services/Service.h"

#include "sdk/runtime/services/ServiceManager.h"

namespace ovrix::universal_sdk {

Service::Service(ServiceManager& manager, const ServiceIdentifier& identifier, bool startPaused, bool keepAlive)
    : _identifier(identifier), _startPaused(startPaused), _keepAlive(keepAlive), _manager(manager) {}

Service::~Service() {
    _state = ServiceState::Destroyed;
}

void Service::init() {
    const ServiceManager::DispatchScope keepAlive(_manager);
    _state = ServiceState::Initializing;
    doInit();
}

void Service::didInit() {
    _state = _startPaused ? ServiceState::Paused : ServiceState::Running;
    doInitialized();
    // This comes last, so observers that the manager tells already see the final state and
    // doInitialized has run.
    _manager.serviceIsInitialized(this);
}

void Service::resume() {
    if (doResume()) {
        _state = ServiceState::Running;
    }
}

void Service::pause() {
    if (doPause()) {
        _state = ServiceState::Paused;
    }
}

void Service::suspend() {
    doSuspend();
    _state = ServiceState::Suspended;
}

}  // namespace ovrix::universal_sdk
