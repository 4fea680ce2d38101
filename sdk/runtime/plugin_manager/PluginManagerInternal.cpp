/*
 * Keeps the table of plug-ins and drives their lifecycle: adding initializes a plug-in outside the
 * lock and then registers it, removing tells observers first and only then pauses, destroys and
 * drops it. Calls that touch the table hold the registry lock, walk only registered entries, and
 * leave holes instead of erasing while a walk runs; the outermost walk compacts them. Observer
 * notices are queued with a ticket under the registry lock and sent later, outside it, by one
 * thread at a time, so an observer may call back into the manager. Camera frames and motion events
 * reach enabled plug-ins only while their delivery flags are open.
 */
#include "sdk/runtime/plugin_manager/PluginManagerInternal.h"

#include "common/logging/Logger.h"
#include "sdk/runtime/plugins/RecognizedTargetsBucketInternal.h"
#include "sdk/runtime/services/Service.h"
#include "sdk/runtime/services/ServiceIdentifier.h"
#include "sdk/runtime/support/ObserverManager.h"

#include <algorithm>
#include <utility>

namespace ovrix::universal_sdk {

using ovrix::sdk::CallStatus;
using ovrix::sdk::Error;
using ovrix::sdk::Plugin;
using ovrix::sdk::PluginManagerObserver;

namespace {

// Sentinel index returned by both find overloads when nothing matches; erase ignores it, so a
// failed lookup can be passed straight through.
constexpr size_t npos = static_cast<size_t>(-1);

// Wraps a numbered message in the manager's error domain; addPlugin uses codes 10001 to 10003 and
// removePlugin 10004.
CallStatus failure(int code, const std::string& message) {
    return CallStatus::Failure(Error(code, PluginManagerInternal::kErrorDomain, message));
}

}  // namespace

// Walks nest: the counter rises for each live scope, and erase leaves holes instead of shifting
// entries while it is above zero.
PluginManagerInternal::WalkScope::WalkScope(PluginManagerInternal& manager) : _manager(manager) {
    ++_manager._walkDepth;
}

PluginManagerInternal::WalkScope::~WalkScope() {
    // Only the outermost walk compacts. Example: in two nested walks (depth 2), an erase in the
    // inner one leaves a hole; the inner scope ends at depth 1 and keeps it, the outer one ends at
    // 0 and removes it.
    if (--_manager._walkDepth == 0 && _manager._hasHoles) {
        auto& plugins = _manager._plugins;
        plugins.erase(std::remove_if(plugins.begin(), plugins.end(), [](const Entry& entry) { return !entry.plugin; }),
                      plugins.end());
        _manager._hasHoles = false;
    }
}

PluginManagerInternal::PluginManagerInternal(PluginManagerInternalDelegate& delegate, ovrix::sdk::SDKEdition edition)
    : _delegate(delegate), _edition(edition) {}

PluginManagerInternal::~PluginManagerInternal() = default;

CallStatus PluginManagerInternal::addPlugin(std::shared_ptr<Plugin> plugin) {
    // A null pointer is refused before locking; the identifier checks need the lock because
    // another add may be reserving the same id.
    if (!plugin) {
        return failure(10001, "The given shared_ptr equals nullptr. This is not allowed");
    }
    {
        RegistryLock registry(*this);
        const std::string& identifier = plugin->getIdentifier();
        if (identifier.empty()) {
            return failure(10002, "Cannot add plugin because it has no id.");
        }
        if (find(identifier) != npos) {
            return failure(10003, "Cannot add plugin because another plugin with the same id already exists.");
        }
        // The Initializing entry reserves the identifier, so a concurrent add of the same id fails
        // with 10003, while walks, getPlugin and removePlugin treat the entry as absent.
        _plugins.push_back(Entry{identifier, plugin, EntryState::Initializing});
    }

    // Outside the lock, so deliveries go on while the plug-in sets itself up; nothing can reach
    // it before it is registered below.
    try {
        const std::string directory = _delegate.getPluginSpecificTemporaryDirectory();
        PluginParameterCollectionInternal parameters = _delegate.getPluginParameterCollection();
        plugin->initialize(directory, parameters);
        plugin->setSDKEdition(_edition);
    } catch (...) {
        RegistryLock registry(*this);
        erase(find(plugin.get()));
        throw;
    }

    unsigned long ticket = 0;
    {
        RegistryLock registry(*this);
        // In the same hold as the registration: either the resume pass of a start has run (the
        // manager is resumed) or it runs later and finds the plug-in registered. Never both.
        if (_resumed) {
            try {
                plugin->resume(0);
            } catch (...) {
                erase(find(plugin.get()));
                throw;
            }
        }
        // Looked up again by pointer: the index from the first hold may have shifted, since other
        // entries can be erased while the lock was released.
        _plugins[find(plugin.get())].state = EntryState::Registered;
        // Sorted by its state now, so the next re-sort neither resumes nor announces it again.
        if (plugin->isEnabled()) {
            if (!contains(_enabledPlugins, plugin)) {
                _enabledPlugins.push_back(plugin);
            }
        } else if (!contains(_disabledPlugins, plugin)) {
            _disabledPlugins.push_back(plugin);
        }
        // Queued, not sent: observers hear of the plug-in after the lock is released, and the
        // ticket lets this call wait for that notice.
        ticket = announce(&PluginManagerObserver::pluginAdded, plugin, false);
    }
    awaitAnnouncements(ticket);
    return CallStatus::Success();
}

CallStatus PluginManagerInternal::removePlugin(const std::string& identifier) {
    unsigned long ticket = 0;
    {
        RegistryLock registry(*this);
        const size_t index = find(identifier);
        // Only registered entries can be removed: one still initializing or already being removed
        // gives the same 10004 as an unknown identifier.
        if (index == npos || _plugins[index].state != EntryState::Registered) {
            return failure(10004, "No plugin found for the given identifier '" + identifier + "'");
        }
        _plugins[index].state = EntryState::Removing;
        // The entry stays in the table, marked Removing, until this notice is sent;
        // completesRemoval makes that send pause, destroy and erase the plug-in after the
        // observers have heard.
        ticket = announce(&PluginManagerObserver::pluginRemoved, _plugins[index].plugin, true);
    }
    // Called from inside a manager call or from a notice this thread is sending, this returns
    // before the removal has completed.
    awaitAnnouncements(ticket);
    return CallStatus::Success();
}

std::shared_ptr<Plugin> PluginManagerInternal::getPlugin(const std::string& identifier) {
    std::lock_guard<std::recursive_mutex> guard(_mutex);
    const size_t index = find(identifier);
    if (index == npos || _plugins[index].state != EntryState::Registered) {
        return nullptr;
    }
    return _plugins[index].plugin;
}

void PluginManagerInternal::addObserver(PluginManagerObserver& observer) {
    {
        // In the registry's hold: every change is then either told to the new observer by its
        // own notice or found here, never both.
        RegistryLock registry(*this);
        // Only a newly added observer gets the replay, and it hears pluginAdded for enabled
        // plug-ins only, not for disabled ones.
        if (_observers.add(observer)) {
            forEachEnabled([&observer](const PluginPointer& plugin) { observer.pluginAdded(*plugin); });
        }
    }
    announceWithoutWaiting();
}

void PluginManagerInternal::removeObserver(PluginManagerObserver& observer) {
    _observers.remove(observer);
}

void PluginManagerInternal::iterateEnabledPlugins(const std::function<void(const PluginPointer&)>& function) {
    {
        RegistryLock registry(*this);
        forEachEnabled(function);
    }
    announceWithoutWaiting();
}

void PluginManagerInternal::preparePluginUpdates() {
    {
        RegistryLock registry(*this);
        // A non-zero ticket is the last notice the re-sort queued; since notices are sent in
        // ticket order, waiting for it waits for all of them.
        const unsigned long ticket = resortByEnabledState();
        if (ticket != 0) {
            // awaitAnnouncements returns at once while this thread holds the registry, so the hold
            // is dropped for the wait and taken again before prepareUpdate.
            registry.unlock();
            awaitAnnouncements(ticket);
            registry.lock();
        }
        forEachEnabled([](const PluginPointer& plugin) { plugin->prepareUpdate(); });
    }
    announceWithoutWaiting();
}

void PluginManagerInternal::updatePlugins(RecognizedTargetsBucketInternal& bucket) {
    {
        RegistryLock registry(*this);
        const ovrix::sdk::RecognizedTargetsBucket& results = bucket;
        forEachEnabled([&results](const PluginPointer& plugin) { plugin->update(results); });
    }
    announceWithoutWaiting();
}

void PluginManagerInternal::pause() {
    // Closed before taking the lock, so frames and events that arrive from now on are dropped by
    // the unlocked check instead of queueing behind the pause.
    _cameraDeliveryOpen.store(false);
    _motionDeliveryOpen.store(false);
    {
        RegistryLock registry(*this);
        // Cleared under the lock, so a plug-in that addPlugin registers from now on is not
        // resumed.
        _resumed = false;
        // Only enabled plug-ins are paused here; disabled ones were paused when the re-sort moved
        // them to the disabled list.
        forEachEnabled([](const PluginPointer& plugin) { plugin->pause(); });
    }
    announceWithoutWaiting();
}

void PluginManagerInternal::resume(unsigned int argument) {
    _cameraDeliveryOpen.store(true);
    _motionDeliveryOpen.store(true);
    {
        RegistryLock registry(*this);
        _resumed = true;
        forEachEnabled([argument](const PluginPointer& plugin) { plugin->resume(argument); });
    }
    announceWithoutWaiting();
}

void PluginManagerInternal::removeAllPlugins() {
    // Closed first, so a frame or event that arrives before the services are gone reaches no
    // destroyed plug-in.
    _cameraDeliveryOpen.store(false);
    _motionDeliveryOpen.store(false);
    {
        RegistryLock registry(*this);
        // Destroys every registered plug-in, enabled or not; the entries and the enabled and
        // disabled lists are left as they are, and this pass queues no notice.
        forEachRegistered([](const PluginPointer& plugin) { plugin->destroy(); });
    }
    announceWithoutWaiting();
}

void PluginManagerInternal::surfaceChanged(int width, int height) {
    std::lock_guard<std::recursive_mutex> guard(_mutex);
    _surfaceSize = ovrix::sdk::Size<int>{width, height};
}

void PluginManagerInternal::serviceIsInitialized(const ServiceIdentifier& identifier, Service& service) {
    // Other services are ignored; for these two the service must also be an observer manager of
    // the matching type, or a warning is logged and plug-ins receive none of its frames or events.
    if (identifier == ServiceIdentifier::Camera) {
        auto* cameraObservers = dynamic_cast<common_code::ObserverManager<CameraServiceObserver>*>(&service);
        if (cameraObservers == nullptr) {
            common_code::Logger::log(common_code::LoggerLevelTag::Warning, common_code::CategoryTag::Runtime,
                                     "The camera service takes no frame observers; plug-ins get no frames.");
            return;
        }
        cameraObservers->addObserver(static_cast<CameraServiceObserver&>(*this));
    } else if (identifier == ServiceIdentifier::DeviceMotion) {
        auto* motionObservers = dynamic_cast<common_code::ObserverManager<DeviceMotionServiceObserver>*>(&service);
        if (motionObservers == nullptr) {
            common_code::Logger::log(common_code::LoggerLevelTag::Warning, common_code::CategoryTag::Runtime,
                                     "The device motion service takes no event observers; plug-ins get no events.");
            return;
        }
        motionObservers->addObserver(static_cast<DeviceMotionServiceObserver&>(*this));
    }
}

void PluginManagerInternal::serviceIsUninitialized(const ServiceIdentifier& identifier, Service& service) {
    // The device motion service's observer list goes with the service.
    if (identifier != ServiceIdentifier::Camera) {
        return;
    }
    if (auto* cameraObservers = dynamic_cast<common_code::ObserverManager<CameraServiceObserver>*>(&service)) {
        cameraObservers->removeObserver(static_cast<CameraServiceObserver&>(*this));
    }
}

void PluginManagerInternal::newCameraFramesAvailable(std::vector<ovrix::sdk::ManagedCameraFrame>& frames) {
    if (frames.empty() || !_cameraDeliveryOpen.load()) {
        return;
    }
    {
        RegistryLock registry(*this);
        // Checked again under the lock: a pause or removeAllPlugins that closed the delivery
        // while this one waited has already paused or destroyed the plug-ins.
        if (_cameraDeliveryOpen.load()) {
            ovrix::sdk::ManagedCameraFrame& front = frames.front();
            // Each enabled plug-in gets the first frame alone and then the whole batch: for frames
            // f0, f1, f2 that is cameraFrameAvailable(f0), then cameraFramesAvailable({f0, f1,
            // f2}), before the next plug-in is called.
            forEachEnabled([&](const PluginPointer& plugin) {
                plugin->cameraFrameAvailable(front);
                plugin->cameraFramesAvailable(frames);
            });
        }
    }
    announceWithoutWaiting();
}

void PluginManagerInternal::deviceRotationEventAvailable(const ovrix::sdk::DeviceRotationEvent& event) {
    deliverMotion([&event](const PluginPointer& plugin) { plugin->deviceRotationEventAvailable(event); });
}

void PluginManagerInternal::deviceOrientationEventAvailable(const ovrix::sdk::DeviceOrientationEvent& event) {
    deliverMotion([&event](const PluginPointer& plugin) { plugin->deviceOrientationEventAvailable(event); });
}

// Shared by rotation and orientation events: the unlocked check drops events cheaply while
// delivery is closed, and the locked one decides.
template <typename Call>
void PluginManagerInternal::deliverMotion(Call&& call) {
    if (!_motionDeliveryOpen.load()) {
        return;
    }
    {
        RegistryLock registry(*this);
        // Checked again under the lock, as for camera frames.
        if (_motionDeliveryOpen.load()) {
            forEachEnabled(call);
        }
    }
    announceWithoutWaiting();
}

template <typename Call>
void PluginManagerInternal::forEachRegistered(Call&& call) {
    const WalkScope scope(*this);
    // Entries appended during the walk wait for the next one. Indices stay valid: nothing is
    // erased from the table while a walk runs.
    const size_t end = _plugins.size();
    for (size_t i = 0; i < end; ++i) {
        // Skips entries still Initializing or Removing, and holes left by erase during this or an
        // enclosing walk.
        if (_plugins[i].state != EntryState::Registered || !_plugins[i].plugin) {
            continue;
        }
        // A local copy keeps the plug-in alive for the whole call even if the call removes it and
        // its slot is emptied.
        const PluginPointer plugin = _plugins[i].plugin;
        call(plugin);
    }
}

template <typename Call>
void PluginManagerInternal::forEachEnabled(Call&& call) {
    forEachRegistered([&call](const PluginPointer& plugin) {
        // Reads isEnabled live on each visit rather than the enabled list, so a plug-in that
        // changed state since the last re-sort is already treated by its new state.
        if (plugin->isEnabled()) {
            call(plugin);
        }
    });
}

unsigned long PluginManagerInternal::resortByEnabledState() {
    unsigned long ticket = 0;
    // Example: a plug-in in the disabled list that now reports enabled is appended to the enabled
    // list, resumed with 0, announced as enabled, then dropped from the disabled list; a plug-in
    // whose state is unchanged is not called.
    forEachRegistered([this, &ticket](const PluginPointer& plugin) {
        if (plugin->isEnabled()) {
            if (!contains(_enabledPlugins, plugin)) {
                _enabledPlugins.push_back(plugin);
                plugin->resume(0);
                // Not when the plug-in was removed from inside its resume.
                if (contains(_enabledPlugins, plugin)) {
                    ticket = announce(&PluginManagerObserver::pluginEnabled, plugin, false);
                }
            }
            eraseFirst(_disabledPlugins, plugin);
        } else {
            if (!contains(_disabledPlugins, plugin)) {
                _disabledPlugins.push_back(plugin);
                plugin->pause();
                if (contains(_disabledPlugins, plugin)) {
                    ticket = announce(&PluginManagerObserver::pluginDisabled, plugin, false);
                }
            }
            eraseFirst(_enabledPlugins, plugin);
        }
    });
    return ticket;
}

unsigned long PluginManagerInternal::announce(Notice notice, const PluginPointer& plugin, bool completesRemoval) {
    const unsigned long observers = _observers.mark();
    std::lock_guard<std::mutex> guard(_announcementMutex);
    _announcements.push_back(Announcement{notice, plugin, observers, completesRemoval});
    _announcementsWaiting.store(true);
    // Tickets start at 1, so 0 means nothing was queued, and they follow queue order: _sentCount
    // reaching a ticket means that notice and every earlier one have been sent.
    return ++_queuedCount;
}

bool PluginManagerInternal::registryHeldHere() const {
    // try_lock on the recursive mutex fails when another thread holds it, which answers false;
    // when it succeeds, no other thread holds the mutex and _registryDepth decides.
    if (!_mutex.try_lock()) {
        return false;
    }
    const bool held = _registryDepth > 0;
    _mutex.unlock();
    return held;
}

void PluginManagerInternal::awaitAnnouncements(unsigned long ticket) {
    // Waiting here while holding the registry could block forever against a sender on another
    // thread, whose completeRemoval takes the registry lock; the outer call sends instead.
    if (registryHeldHere()) {
        return;
    }
    const std::thread::id self = std::this_thread::get_id();
    std::unique_lock<std::mutex> lock(_announcementMutex);
    while (_sentCount < ticket) {
        if (_sender == std::thread::id()) {
            _sender = self;
            lock.unlock();
            sendAnnouncements();
            lock.lock();
        } else if (_sender == self) {
            // Inside a notice this thread is sending: the sending loop further out sends it next.
            return;
        } else {
            // Another thread is sending; each sent notice wakes this wait, and a sender that gave
            // up after an exception leaves the role free for this thread to take on the next pass.
            _announced.wait(lock);
        }
    }
}

void PluginManagerInternal::announceWaiting() {
    // Inside a call of the manager further out: the notices go out once it returns.
    if (registryHeldHere()) {
        return;
    }
    {
        std::lock_guard<std::mutex> guard(_announcementMutex);
        if (_sender != std::thread::id() || _announcements.empty()) {
            return;
        }
        _sender = std::this_thread::get_id();
    }
    sendAnnouncements();
}

void PluginManagerInternal::sendAnnouncements() {
    std::unique_lock<std::mutex> lock(_announcementMutex);
    while (!_announcements.empty()) {
        Announcement next = std::move(_announcements.front());
        _announcements.pop_front();
        // Delivered without the lock, so an observer can call into the manager and queue further
        // notices, which this same loop then sends.
        lock.unlock();
        try {
            deliver(next);
        } catch (...) {
            // Counted as sent, and the role given up: nobody waits for it forever, and the next
            // caller sends the rest.
            next = Announcement{};
            lock.lock();
            ++_sentCount;
            _sender = std::thread::id();
            _announced.notify_all();
            throw;
        }
        // The last reference to a removed plug-in may go here: not under the lock.
        next = Announcement{};
        lock.lock();
        ++_sentCount;
        _announced.notify_all();
    }
    // In the same hold as the last look at the queue, so no notice is left behind.
    _sender = std::thread::id();
    _announcementsWaiting.store(false);
    _announced.notify_all();
}

void PluginManagerInternal::deliver(const Announcement& announcement) {
    Plugin& plugin = *announcement.plugin;
    const Notice notice = announcement.notice;
    _observers.forEachListedAt(announcement.observers,
                               [&plugin, notice](PluginManagerObserver& observer) { (observer.*notice)(plugin); });
    if (announcement.completesRemoval) {
        completeRemoval(announcement.plugin);
    }
}

void PluginManagerInternal::completeRemoval(const PluginPointer& plugin) {
    RegistryLock registry(*this);
    if (_resumed) {
        plugin->pause();
    }
    plugin->destroy();
    eraseFirst(_enabledPlugins, plugin);
    eraseFirst(_disabledPlugins, plugin);
    // The calls above may have added or removed other plug-ins: look the entry up again.
    erase(find(plugin.get()));
}

size_t PluginManagerInternal::find(const std::string& identifier) const {
    for (size_t i = 0; i < _plugins.size(); ++i) {
        // Holes are skipped; the identifier match covers entries in any state, which is what lets
        // addPlugin refuse an id still initializing or being removed.
        if (_plugins[i].plugin && _plugins[i].identifier == identifier) {
            return i;
        }
    }
    return npos;
}

size_t PluginManagerInternal::find(const Plugin* plugin) const {
    for (size_t i = 0; i < _plugins.size(); ++i) {
        if (_plugins[i].plugin.get() == plugin) {
            return i;
        }
    }
    return npos;
}

void PluginManagerInternal::erase(size_t index) {
    if (index == npos) {
        return;
    }
    // During a walk the slot is emptied in place and left for the outermost WalkScope to compact;
    // otherwise the later entries shift down by one.
    if (_walkDepth > 0) {
        _plugins[index].plugin.reset();
        _plugins[index].identifier.clear();
        _hasHoles = true;
    } else {
        _plugins.erase(_plugins.begin() + static_cast<std::ptrdiff_t>(index));
    }
}

bool PluginManagerInternal::contains(const std::vector<PluginPointer>& list, const PluginPointer& plugin) {
    return std::find(list.begin(), list.end(), plugin) != list.end();
}

void PluginManagerInternal::eraseFirst(std::vector<PluginPointer>& list, const PluginPointer& plugin) {
    const auto found = std::find(list.begin(), list.end(), plugin);
    if (found != list.end()) {
        list.erase(found);
    }
}

}  // namespace ovrix::universal_sdk
