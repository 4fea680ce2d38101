#pragma once

#include "common/camera/ManagedCameraFrame.h"
#include "common/core/CallStatus.h"
#include "common/core/Size.h"
#include "sdk/runtime/interfaces/CameraServiceObserver.h"
#include "sdk/runtime/interfaces/DeviceMotionServiceObserver.h"
#include "sdk/runtime/interfaces/DeviceOrientationEvent.h"
#include "sdk/runtime/interfaces/DeviceRotationEvent.h"
#include "sdk/runtime/plugin_manager/PluginManagerInternalDelegate.h"
#include "sdk/runtime/plugins/Plugin.h"
#include "sdk/runtime/plugins/PluginManager.h"
#include "sdk/runtime/plugins/PluginManagerObserver.h"
#include "sdk/runtime/plugins/SDKEdition.h"
#include "sdk/runtime/services/ServiceManagerObserver.h"
#include "sdk/runtime/support/ConcurrentObserverList.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ovrix::universal_sdk {

class RecognizedTargetsBucketInternal;

// The registry of plug-ins and the one way the SDK core reaches them: it registers and removes
// plug-ins, tells its observers, and fans out camera frames (from the Camera service), motion
// events (from the DeviceMotion service), the per-tick prepare and update calls, and pause and
// resume. "Enabled" is the plug-in's own isEnabled() at the moment of each call; the manager
// notices changes at preparePluginUpdates and then resumes or pauses the plug-in and tells the
// observers.
//
// Built stopped: no frame or motion event reaches a plug-in before the first resume, nor after
// pause or removeAllPlugins. Between resume and pause a plug-in is resumed once when it is
// added, and paused when it is removed.
//
// Threads: the app's thread adds and removes plug-ins and observers, the camera and motion
// threads deliver, the update thread ticks. The registry lock is recursive and held for every
// call into plug-ins except a new plug-in's initialisation, so registration and removal never
// overlap a delivery; it is recursive because a camera-frame input plug-in delivers its frames
// from its prepareUpdate, and they come back here on the same thread.
//
// Observers are told outside the registry lock, since telling them may take the service
// manager (a plug-in whose frames are drawn makes the SDK object register the Camera service),
// whose services take the registry lock when they subscribe here. The notices of the changes
// go out one at a time, in the order the changes were made, each to the observers listed when
// it was made; the call that made a change returns once its notices are out. A change made
// inside a call this manager makes (a plug-in's update that removes a plug-in, an observer's
// notice that adds one) is told once that call has returned: a removed plug-in gets no further
// call at once and is paused and destroyed after its notice. A new observer hears pluginAdded
// at once for every enabled plug-in; removeObserver returns once no notice to the observer
// runs on another thread.
//
// Lock order: the notices, then the service manager, then the registry (ARCHITECTURE.md). Add
// and remove plug-ins neither from inside a call of the service manager nor while holding a
// lock that an observer's notice takes.
class PluginManagerInternal : public ovrix::sdk::PluginManager,
                              public ServiceManagerObserver,
                              public CameraServiceObserver,
                              public DeviceMotionServiceObserver {
public:
    // Errors of addPlugin (10001-10003) and removePlugin (10004).
    static constexpr const char* kErrorDomain = "com.ovrix.plugin";

    // `delegate` outlives the manager; `edition` is handed to every plug-in when it is added.
    PluginManagerInternal(PluginManagerInternalDelegate& delegate, ovrix::sdk::SDKEdition edition);
    // Drops the manager's references to the plug-ins without calling them: the owner calls
    // removeAllPlugins first.
    ~PluginManagerInternal() override;

    // Fails with 10001 for null, 10002 for an empty identifier, 10003 for an identifier already
    // taken, calling nothing on the plug-in but getIdentifier(). Otherwise initialises the
    // plug-in (initialize and setSDKEdition, then resume(0) while the manager is resumed)
    // before any delivery can reach it, registers it and tells the observers. The identifier
    // is taken in the same lock hold as its check, so two plug-ins of one identifier never
    // both register.
    ovrix::sdk::CallStatus addPlugin(std::shared_ptr<ovrix::sdk::Plugin> plugin) override;
    // Fails with 10004 when nothing is registered under the identifier. Otherwise the plug-in
    // gets no further call, the observers are told, then it is paused (while the manager is
    // resumed), destroyed and forgotten.
    ovrix::sdk::CallStatus removePlugin(const std::string& identifier) override;
    std::shared_ptr<ovrix::sdk::Plugin> getPlugin(const std::string& identifier) override;
    void addObserver(ovrix::sdk::PluginManagerObserver& observer) override;
    void removeObserver(ovrix::sdk::PluginManagerObserver& observer) override;

    void iterateEnabledPlugins(const std::function<void(const std::shared_ptr<ovrix::sdk::Plugin>&)>& function);
    // Start of the update tick: resumes plug-ins found enabled and pauses those found disabled
    // (telling the observers), then calls prepareUpdate of every enabled plug-in.
    void preparePluginUpdates();
    // End of the update tick (and once at SDK start): update of every enabled plug-in.
    void updatePlugins(RecognizedTargetsBucketInternal& bucket);
    // SDK stop: closes the frame and motion deliveries, then pauses every enabled plug-in.
    void pause();
    // SDK start: opens the deliveries, then resumes every enabled plug-in.
    void resume(unsigned int argument);
    // While the SDK object is destroyed: closes the deliveries and destroys every plug-in,
    // enabled or not, without unregistering them or telling the observers.
    void removeAllPlugins();
    void surfaceChanged(int width, int height);

    // Subscribes to the Camera service's frames and the DeviceMotion service's events when
    // those services are initialised, and unsubscribes from the Camera service when it goes.
    void serviceIsInitialized(const ServiceIdentifier& identifier, Service& service) override;
    void serviceIsUninitialized(const ServiceIdentifier& identifier, Service& service) override;

    // Every enabled plug-in gets cameraFrameAvailable with the first frame, then
    // cameraFramesAvailable with all, before the next plug-in gets either.
    void newCameraFramesAvailable(std::vector<ovrix::sdk::ManagedCameraFrame>& frames) override;
    void deviceRotationEventAvailable(const ovrix::sdk::DeviceRotationEvent& event) override;
    void deviceOrientationEventAvailable(const ovrix::sdk::DeviceOrientationEvent& event) override;

private:
    using PluginPointer = std::shared_ptr<ovrix::sdk::Plugin>;
    using Notice = void (ovrix::sdk::PluginManagerObserver::*)(ovrix::sdk::Plugin&);

    enum class EntryState {
        // Reserved by addPlugin while the plug-in initialises: its identifier is taken, but
        // nothing else sees it yet.
        Initializing,
        Registered,
        // Being removed: it gets no other call.
        Removing,
    };
    struct Entry {
        std::string identifier;
        // Null for a hole left by a removal during a walk.
        PluginPointer plugin;
        EntryState state;
    };

    // A change of the plug-in set to tell the observers of.
    struct Announcement {
        Notice notice = nullptr;
        PluginPointer plugin;
        // The observers listed when the change was made (ConcurrentObserverList::mark()).
        unsigned long observers = 0;
        // A removal: pause, destroy and forget the plug-in once the observers were told.
        bool completesRemoval = false;
    };

    // Holds the registry lock, counting how deeply it is held.
    class RegistryLock {
    public:
        explicit RegistryLock(PluginManagerInternal& manager) : _manager(manager) { lock(); }
        ~RegistryLock() {
            if (_held) {
                unlock();
            }
        }
        RegistryLock(const RegistryLock&) = delete;
        RegistryLock& operator=(const RegistryLock&) = delete;

        // Lets the registry go for a while and takes it back.
        void unlock() {
            _held = false;
            --_manager._registryDepth;
            _manager._mutex.unlock();
        }
        void lock() {
            _manager._mutex.lock();
            ++_manager._registryDepth;
            _held = true;
        }

    private:
        PluginManagerInternal& _manager;
        bool _held = false;
    };

    // Keeps entries in place while walks are running; holes are closed when the outermost
    // walk ends.
    class WalkScope {
    public:
        explicit WalkScope(PluginManagerInternal& manager);
        ~WalkScope();
        WalkScope(const WalkScope&) = delete;
        WalkScope& operator=(const WalkScope&) = delete;

    private:
        PluginManagerInternal& _manager;
    };

    // The walks: the caller holds the registry. Each call gets its own reference to the
    // plug-in, so a plug-in removed during its own call lives until the call returns.
    template <typename Call>
    void forEachRegistered(Call&& call);
    template <typename Call>
    void forEachEnabled(Call&& call);
    // `call(plugin)` for every enabled plug-in while the motion delivery is open.
    template <typename Call>
    void deliverMotion(Call&& call);

    // Under the registry: resumes or pauses the plug-ins whose enabled state changed and queues
    // their notices. Returns the ticket of the last notice, 0 for none.
    unsigned long resortByEnabledState();
    // Under the registry: queues a notice to the observers listed now; returns its ticket.
    unsigned long announce(Notice notice, const PluginPointer& plugin, bool completesRemoval);
    // Returns once the notices up to `ticket` are out, sending them when no other thread is.
    // Inside a call of this manager on this thread (the registry held, or a notice being sent)
    // it returns at once: the notices go out when that call has returned.
    void awaitAnnouncements(unsigned long ticket);
    // Sends the waiting notices at the end of an operation that called out (a plug-in may have
    // removed another), unless another thread, or this one further out, is inside the manager
    // or sending them. Costs one load when none waits. A notice queued meanwhile by another
    // thread and missed here is that thread's to send.
    void announceWithoutWaiting() {
        if (_announcementsWaiting.load(std::memory_order_relaxed)) {
            announceWaiting();
        }
    }
    void announceWaiting();
    // The caller has become the sender: sends until none waits, then gives the role up.
    void sendAnnouncements();
    void deliver(const Announcement& announcement);
    void completeRemoval(const PluginPointer& plugin);
    // Whether this thread holds the registry (in an operation further out). The lock is
    // recursive: taking it succeeds here when it is free or this thread's, and the depth then
    // tells which.
    bool registryHeldHere() const;

    // Index of the entry of the identifier (or of the plug-in) that is not a hole, or npos.
    size_t find(const std::string& identifier) const;
    size_t find(const ovrix::sdk::Plugin* plugin) const;
    void erase(size_t index);
    static bool contains(const std::vector<PluginPointer>& list, const PluginPointer& plugin);
    static void eraseFirst(std::vector<PluginPointer>& list, const PluginPointer& plugin);

    PluginManagerInternalDelegate& _delegate;
    const ovrix::sdk::SDKEdition _edition;

    // The registry lock.
    mutable std::recursive_mutex _mutex;
    // Guarded by _mutex: how deeply RegistryLocks hold it, the table, the two lists (plug-ins
    // last seen enabled or disabled, to notice changes), the walk bookkeeping, whether the
    // manager is resumed, and the surface size.
    unsigned _registryDepth = 0;
    std::vector<Entry> _plugins;
    std::vector<PluginPointer> _enabledPlugins;
    std::vector<PluginPointer> _disabledPlugins;
    unsigned _walkDepth = 0;
    bool _hasHoles = false;
    bool _resumed = false;
    ovrix::sdk::Size<int> _surfaceSize{0, 0};
    std::atomic<bool> _cameraDeliveryOpen{false};
    std::atomic<bool> _motionDeliveryOpen{false};

    common_code::ConcurrentObserverList<ovrix::sdk::PluginManagerObserver> _observers;

    std::mutex _announcementMutex;
    std::condition_variable _announced;
    // Guarded by _announcementMutex: the notices not yet sent, how many were ever queued and
    // sent (a notice's ticket is its place in that count), and the thread sending them.
    std::deque<Announcement> _announcements;
    unsigned long _queuedCount = 0;
    unsigned long _sentCount = 0;
    std::thread::id _sender;
    // Set while notices wait, so that ending a registry hold costs one load otherwise.
    std::atomic<bool> _announcementsWaiting{false};
};

}  // namespace ovrix::universal_sdk
