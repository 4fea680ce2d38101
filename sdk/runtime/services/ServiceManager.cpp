/*
 * Keeps the registry of services keyed by identifier text and routes every lifecycle and per-tick
 * call through it. Each entry point opens a DispatchScope, which takes the recursive observer lock
 * and counts nesting. Services removed or replaced meanwhile go to the retired list and are
 * destroyed only when the outermost scope closes, so a service is not destroyed while a call into
 * it is on the stack. Walks take a per-depth snapshot, and isCurrent is rechecked after every
 * callback that could have changed the registry.
 */
#include "sdk/runtime/services/ServiceManager.h"

#include <algorithm>
#include <utility>

namespace ovrix::universal_sdk {

using ovrix::sdk::CallStatus;
using ovrix::sdk::CallValue;
using ovrix::sdk::Error;

// The lock is taken in the member initialiser, before the depth is raised, so the counter only
// changes under the lock.
ServiceManager::DispatchScope::DispatchScope(ServiceManager& manager)
    : _manager(manager), _lock(manager.getObserverMutex()) {
    ++_manager._dispatchDepth;
}

ServiceManager::DispatchScope::~DispatchScope() {
    // Members are destroyed after this body, so the lock is still held while retired services are
    // destroyed. For example, registerService calling init opens depth 2, then drops to 1; only
    // the final drop to 0 destroys anything.
    if (--_manager._dispatchDepth == 0) {
        _manager.destroyRetired();
    }
}

ServiceManager::ServiceManager(const ServiceManagerWorker& worker) : _worker(worker) {
    _services.max_load_factor(1.0f);
}

ServiceManager::~ServiceManager() {
    unregisterAllServices();
}

bool ServiceManager::isCurrent(const Service* service) const {
    // The lookup is by identifier text, so a different service stored under the same text, or
    // none, makes the answer false.
    const auto found = _services.find(service->getIdentifier().toString());
    return found != _services.end() && found->second.get() == service;
}

bool ServiceManager::isRetired(const Service* service) const {
    return std::any_of(_retired.begin(), _retired.end(),
                       [service](const std::unique_ptr<Service>& retired) { return retired.get() == service; });
}

void ServiceManager::store(std::unique_ptr<Service> service) {
    // operator[] creates an empty slot for a new identifier. The old occupant is moved out before
    // the new one goes in, so it is retired rather than destroyed by the assignment.
    std::unique_ptr<Service>& slot = _services[service->getIdentifier().toString()];
    std::unique_ptr<Service> replaced = std::move(slot);
    slot = std::move(service);
    if (replaced) {
        retire(std::move(replaced));
    }
}

void ServiceManager::retire(std::unique_ptr<Service> service) {
    _retired.push_back(std::move(service));
    // With no scope open, nothing can still be calling into the service, so it is destroyed at
    // once.
    if (_dispatchDepth == 0) {
        destroyRetired();
    }
}

void ServiceManager::destroyRetired() {
    // A destructor may call back into the manager and retire more services; they go in the
    // next round.
    while (!_retired.empty()) {
        // Raising the depth makes a retire() from inside a destructor only queue its service,
        // leaving the destruction to this loop.
        ++_dispatchDepth;
        // The services are moved into a local first, so services retired by their destructors land
        // in an empty _retired, and the next round of the loop picks them up.
        std::vector<std::unique_ptr<Service>> doomed = std::move(_retired);
        _retired.clear();
        doomed.clear();
        --_dispatchDepth;
    }
}

template <typename Call>
void ServiceManager::forEachService(Call&& call) {
    const DispatchScope scope(*this);
    // Depth is at least 1 because of the scope just opened. A nested walk, such as one started
    // from inside update, gets its own snapshot at index depth-1, and a deque keeps references to
    // existing snapshots valid when it grows.
    if (_snapshots.size() < _dispatchDepth) {
        _snapshots.resize(_dispatchDepth);
    }
    std::vector<Service*>& snapshot = _snapshots[_dispatchDepth - 1];
    snapshot.clear();
    for (const auto& entry : _services) {
        snapshot.push_back(entry.second.get());
    }
    // A pointer to a service unregistered earlier in the walk still points to a live object,
    // because retired services live until the outermost scope ends; isCurrent skips it.
    for (Service* service : snapshot) {
        if (isCurrent(service)) {
            call(*service);
        }
    }
}

bool ServiceManager::registerService(const ServiceIdentifier& identifier) {
    const DispatchScope scope(*this);
    // An identifier already present answers false without calling the factory.
    if (_services.count(identifier.toString()) != 0) {
        return false;
    }
    std::unique_ptr<Service> created(_worker.instantiateService(identifier, *this));
    if (!created) {
        return false;
    }
    Service* service = created.get();
    // The service is stored before init, so observers told during init and getServiceForName
    // already find it.
    store(std::move(created));
    service->init();
    // Observers reached from init may unregister it. It then stays alive, retired, until this
    // scope ends, so the checks below read valid memory.
    if (!isCurrent(service)) {
        return false;
    }
    service->surfaceChanged(_surfaceWidth, _surfaceHeight);
    // surfaceChanged may also have unregistered it, which is why the check is made again before
    // resume.
    if (_running && isCurrent(service)) {
        service->resume();
    }
    return isCurrent(service);
}

bool ServiceManager::registerService(Service* service) {
    if (service == nullptr) {
        return false;
    }
    const DispatchScope scope(*this);
    // The call answers true even when init led to the service's removal; only the surface size is
    // skipped then.
    store(std::unique_ptr<Service>(service));
    service->init();
    if (isCurrent(service)) {
        service->surfaceChanged(_surfaceWidth, _surfaceHeight);
    }
    return true;
}

bool ServiceManager::registerPlatformProxyService(const ServiceIdentifier& /*identifier*/) {
    return false;
}

void ServiceManager::unregisterService(const ServiceIdentifier& identifier) {
    const DispatchScope scope(*this);
    const auto found = _services.find(identifier.toString());
    // A service still initialising is never removed here, and the caller gets no sign of it.
    if (found == _services.end() || found->second->getState() == ServiceState::Initializing) {
        return;
    }
    Service* service = found->second.get();
    bool proceed = true;
    iterateObservers([&](ServiceManagerObserver* observer) {
        // proceed is combined after the call, so every observer is asked even after one refuses.
        proceed = observer->proceedServiceTermination(service->getIdentifier()) && proceed;
    });
    // An observer may have unregistered the service while it was being asked, in which case there
    // is nothing left to do.
    if (!proceed || !isCurrent(service)) {
        return;
    }
    iterateObservers([&](ServiceManagerObserver* observer) {
        observer->serviceIsUninitialized(service->getIdentifier(), *service);
    });
    // An observer may have unregistered it meanwhile.
    const auto current = _services.find(service->getIdentifier().toString());
    if (current == _services.end() || current->second.get() != service) {
        return;
    }
    // Ownership moves to the retired list, and destruction waits for the scope opened above.
    std::unique_ptr<Service> removed = std::move(current->second);
    _services.erase(current);
    retire(std::move(removed));
}

void ServiceManager::unregisterAllServices() {
    const DispatchScope scope(*this);
    for (auto& entry : _services) {
        // This bypasses retire(); the scope closing at return destroys them, or the outer scope
        // does when this is called during a dispatch.
        _retired.push_back(std::move(entry.second));
    }
    _services.clear();
}

bool ServiceManager::isServiceRegistered(const ServiceIdentifier& identifier) const {
    // Because the lock is recursive, these queries also work from callbacks already inside a
    // dispatch on the same thread.
    std::lock_guard<std::recursive_mutex> guard(getObserverMutex());
    return _services.count(identifier.toString()) != 0;
}

Service* ServiceManager::getServiceForName(const ServiceIdentifier& identifier) const {
    std::lock_guard<std::recursive_mutex> guard(getObserverMutex());
    const auto found = _services.find(identifier.toString());
    return found != _services.end() ? found->second.get() : nullptr;
}

CallStatus ServiceManager::setServiceEnabled(const ServiceIdentifier& identifier, bool enabled) {
    const DispatchScope scope(*this);
    Service* service = getServiceForName(identifier);
    if (enabled) {
        if (service == nullptr) {
            return CallStatus::Failure(Error(
                1001, kEnablingErrorDomain, "Unable to enable service. The service is not registered at the moment."));
        }
        // Any state but Paused, Initializing and Suspended included, gets 1003.
        if (service->getState() != ServiceState::Paused) {
            return CallStatus::Failure(Error(1003, kEnablingErrorDomain, "The service is already enabled."));
        }
        // Success is returned whatever doResume answers.
        service->resume();
        return CallStatus::Success();
    }
    if (service == nullptr) {
        return CallStatus::Failure(
            Error(1002, kEnablingErrorDomain,
                  "The service is not registered at the moment and therefore, can't be disabled."));
    }
    if (service->getState() != ServiceState::Running) {
        return CallStatus::Failure(Error(1004, kEnablingErrorDomain, "The service is already disabled."));
    }
    service->pause();
    return CallStatus::Success();
}

bool ServiceManager::isServiceEnabled(const ServiceIdentifier& identifier) const {
    std::lock_guard<std::recursive_mutex> guard(getObserverMutex());
    const Service* service = getServiceForName(identifier);
    return service != nullptr && service->getState() == ServiceState::Running;
}

bool ServiceManager::setKeepServiceAlive(const ServiceIdentifier& identifier, bool keepAlive) {
    std::lock_guard<std::recursive_mutex> guard(getObserverMutex());
    Service* service = getServiceForName(identifier);
    if (service == nullptr) {
        return false;
    }
    service->setKeepServiceAlive(keepAlive);
    return true;
}

CallValue<bool> ServiceManager::getKeepServiceAlive(const ServiceIdentifier& identifier) const {
    std::lock_guard<std::recursive_mutex> guard(getObserverMutex());
    const Service* service = getServiceForName(identifier);
    if (service == nullptr) {
        return CallValue<bool>::FailureCallValue(Error(1001, kErrorDomain, "Could not find the requested Service."));
    }
    return CallValue<bool>::SuccessCallValue(service->getKeepServiceAlive());
}

void ServiceManager::pause() {
    const DispatchScope scope(*this);
    // The flag is cleared before the walk, so a service registered from a pause callback is not
    // resumed.
    _running = false;
    // Every service is asked whatever its state; it becomes Paused only when its doPause agrees.
    forEachService([](Service& service) { service.pause(); });
}

void ServiceManager::resume() {
    const DispatchScope scope(*this);
    _running = true;
    forEachService([](Service& service) {
        // Services in any other state, Suspended included, are left as they are.
        if (service.getState() == ServiceState::Paused) {
            service.resume();
        }
    });
}

bool ServiceManager::isRunning() const {
    std::lock_guard<std::recursive_mutex> guard(getObserverMutex());
    return _running;
}

void ServiceManager::surfaceChanged(int width, int height) {
    const DispatchScope scope(*this);
    // The size is stored before the walk, so a registration made during it gets the new size.
    _surfaceWidth = width;
    _surfaceHeight = height;
    forEachService([width, height](Service& service) { service.surfaceChanged(width, height); });
}

void ServiceManager::update() {
    // There is no explicit scope here; forEachService opens one.
    forEachService([](Service& service) {
        if (service.getState() == ServiceState::Running) {
            service.update();
        }
    });
}

void ServiceManager::startRender() {
    forEachService([](Service& service) {
        if (service.getState() == ServiceState::Running) {
            service.startRender();
        }
    });
}

void ServiceManager::endRender() {
    forEachService([](Service& service) {
        if (service.getState() == ServiceState::Running) {
            service.endRender();
        }
    });
}

void ServiceManager::serviceIsInitialized(Service* service) {
    if (service == nullptr) {
        return;
    }
    const DispatchScope scope(*this);
    if (!isCurrent(service)) {
        // Not the registered one: it goes, unless it is already waiting to go.
        if (!isRetired(service)) {
            retire(std::unique_ptr<Service>(service));
        }
        return;
    }
    iterateObservers([&](ServiceManagerObserver* observer) {
        // Once an observer has unregistered it, the others have been told it is gone.
        if (isCurrent(service)) {
            observer->serviceIsInitialized(service->getIdentifier(), *service);
        }
    });
}

void ServiceManager::doAddObserver(ServiceManagerObserver& observer) {
    forEachService([&observer](Service& service) {
        // The identifier goes through fromString, so observers get the shared static object for
        // known names and UNKNOWN for any other.
        observer.serviceIsInitialized(ServiceIdentifier::fromString(service.getIdentifier().toString()), service);
    });
}

void ServiceManager::platformServiceStarted(const ServiceIdentifier& identifier) {
    // While engineWillBeDestroyed holds the mutex, the notice is dropped instead of blocking;
    // platformServiceFailed makes no such check.
    std::unique_lock<std::mutex> engine(_engineMutex, std::try_to_lock);
    if (!engine.owns_lock()) {
        return;
    }
    const DispatchScope scope(*this);
    if (Service* service = getServiceForName(identifier)) {
        service->platformServiceStarted();
    }
}

void ServiceManager::platformServiceFailed(const ServiceIdentifier& identifier, const std::string& /*message*/) {
    const DispatchScope scope(*this);
    if (Service* service = getServiceForName(identifier)) {
        service->platformServiceFailed();
    }
}

void ServiceManager::engineWillBeDestroyed() {
    // This waits for a running platformServiceStarted to release the mutex, then keeps it locked
    // until engineDestroyed.
    _engineMutex.lock();
    _engineLocked = true;
}

void ServiceManager::engineDestroyed() {
    // The flag makes a lone or repeated engineDestroyed leave the mutex alone.
    if (_engineLocked) {
        _engineLocked = false;
        _engineMutex.unlock();
    }
}

}  // namespace ovrix::universal_sdk
