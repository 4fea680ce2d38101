#pragma once

#include "common/core/CallStatus.h"
#include "common/core/CallValue.h"
#include "sdk/runtime/support/ObserverManager.h"
#include "sdk/runtime/services/Service.h"
#include "sdk/runtime/services/ServiceIdentifier.h"
#include "sdk/runtime/services/ServiceManagerObserver.h"
#include "sdk/runtime/services/ServiceManagerWorker.h"

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <typeinfo>
#include <unordered_map>
#include <vector>

namespace ovrix::universal_sdk {

// Owns the registered services and drives their shared lifecycle. Registration by identifier
// creates a service through the factory, initialises it and, while the manager runs, resumes
// it; unregistration asks every observer for consent, tells them, then destroys the service.
// Registration is not counted: a second registration of an identifier answers false, and one
// unregistration removes the service for everybody.
//
// Threads: every operation holds the manager's recursive lock (the one of its observer list),
// so the app thread (registration on tracker creation) and the update thread (the per-tick
// calls) never walk the registry at the same time; a service or observer may call back into
// the manager on the same thread. A service unregistered while the manager is calling into
// services (an update, an initialisation, a notice) is removed from the registry at once but
// destroyed only when that call has returned.
class ServiceManager : public common_code::ObserverManager<ServiceManagerObserver> {
public:
    // Errors of setServiceEnabled (codes 1001-1004).
    static constexpr const char* kEnablingErrorDomain = "com.ovrix.internal.services";
    // Error of getKeepServiceAlive (code 1001).
    static constexpr const char* kErrorDomain = "com.ovrix.service_manager";

    explicit ServiceManager(const ServiceManagerWorker& worker);
    // Destroys the services still registered, without asking or telling anybody.
    ~ServiceManager() override;

    // Creates, stores and initialises the service, tells the observers, gives it the surface
    // size and resumes it when the manager runs. False when the identifier is registered
    // already, when the factory has no such service, or when the service was unregistered
    // again during its own initialisation.
    bool registerService(const ServiceIdentifier& identifier);
    // Takes ownership, stores the service under its own identifier (replacing any earlier
    // one), initialises it and gives it the surface size; does not resume it. False for null.
    bool registerService(Service* service);
    // Services run by the platform are not registered here: always false.
    bool registerPlatformProxyService(const ServiceIdentifier& identifier);
    // Nothing happens for an identifier that is not registered or a service still
    // initialising, nor when any observer refuses (all are asked).
    void unregisterService(const ServiceIdentifier& identifier);
    // Destroys every service without asking or telling the observers.
    void unregisterAllServices();

    bool isServiceRegistered(const ServiceIdentifier& identifier) const;
    // The registered service, or null.
    Service* getServiceForName(const ServiceIdentifier& identifier) const;
    // Resumes a Paused service or pauses a Running one. Errors in kEnablingErrorDomain:
    // 1001 enabling an unregistered service, 1002 disabling one, 1003 enabling a service that
    // is not Paused, 1004 disabling a service that is not Running.
    ovrix::sdk::CallStatus setServiceEnabled(const ServiceIdentifier& identifier, bool enabled);
    // Registered and Running.
    bool isServiceEnabled(const ServiceIdentifier& identifier) const;
    // False when the identifier is not registered.
    bool setKeepServiceAlive(const ServiceIdentifier& identifier, bool keepAlive);
    // Fails with 1001 in kErrorDomain when the identifier is not registered.
    ovrix::sdk::CallValue<bool> getKeepServiceAlive(const ServiceIdentifier& identifier) const;

    // Stops the manager and pauses every service, whatever its state.
    void pause();
    // Starts the manager and resumes every Paused service.
    void resume();
    bool isRunning() const;
    // Every service hears of it, whatever its state; later registrations get the same size.
    void surfaceChanged(int width, int height);
    // The per-tick calls, made on every Running service.
    void update();
    void startRender();
    void endRender();

    // Called by Service::didInit: tells every observer, in list order. A service that is not
    // the one registered under its identifier is destroyed instead, and nobody is told.
    void serviceIsInitialized(Service* service);

    // Engine and platform notices; nothing in the SDK core calls them. While the engine is
    // being destroyed (between engineWillBeDestroyed and engineDestroyed, a pair made on one
    // thread), platformServiceStarted returns at once.
    void platformServiceStarted(const ServiceIdentifier& identifier);
    void platformServiceFailed(const ServiceIdentifier& identifier, const std::string& message);
    void engineWillBeDestroyed();
    void engineDestroyed();

    // Calls `call(T&)` once with the registered service of the identifier, viewed as its
    // concrete class T; nothing when none is registered. A service of another class raises
    // std::bad_cast.
    template <typename T, typename Call>
    void performOnService(const ServiceIdentifier& identifier, Call&& call) {
        const DispatchScope scope(*this);
        const auto found = _services.find(identifier.toString());
        if (found == _services.end()) {
            return;
        }
        call(dynamic_cast<T&>(*found->second));
    }

protected:
    // A new observer hears of every registered service (also when it is already listed).
    void doAddObserver(ServiceManagerObserver& observer) override;

private:
    friend class Service;

    // Holds the manager's lock and defers the destruction of unregistered services until the
    // outermost scope ends.
    class DispatchScope {
    public:
        explicit DispatchScope(ServiceManager& manager);
        ~DispatchScope();
        DispatchScope(const DispatchScope&) = delete;
        DispatchScope& operator=(const DispatchScope&) = delete;

    private:
        ServiceManager& _manager;
        std::lock_guard<std::recursive_mutex> _lock;
    };

    // Whether `service` is the one registered under its identifier.
    bool isCurrent(const Service* service) const;
    bool isRetired(const Service* service) const;
    // Stores the service under its own identifier; a service it replaces is retired.
    void store(std::unique_ptr<Service> service);
    // Destroys the service now, or when the outermost dispatch scope ends.
    void retire(std::unique_ptr<Service> service);
    void destroyRetired();
    // Calls `call(Service&)` for the services registered when the walk starts and still
    // registered when their turn comes.
    template <typename Call>
    void forEachService(Call&& call);

    bool _running = false;
    const ServiceManagerWorker& _worker;
    std::unordered_map<std::string, std::unique_ptr<Service>> _services;
    int _surfaceWidth = 0;
    int _surfaceHeight = 0;
    std::mutex _engineMutex;
    // Set by the thread that holds _engineMutex between the two engine notices.
    bool _engineLocked = false;

    unsigned _dispatchDepth = 0;
    std::vector<std::unique_ptr<Service>> _retired;
    // One snapshot of the registry per nesting level of forEachService, kept for reuse.
    std::deque<std::vector<Service*>> _snapshots;
};

}  // namespace ovrix::universal_sdk
