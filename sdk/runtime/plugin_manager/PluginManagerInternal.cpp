#include "sdk/runtime/plugin_manager/PluginManagerInternal.h"

#include "common/logging/Logger.h"
#include "sdk/runtime/plugins/RecognizedTargetsBucketInternal.h"
#include "sdk/runtime/services/Service.h"
#include "sdk/runtime/services/ServiceIdentifier.h"

#include <algorithm>
#include <utility>

namespace ovrix::universal_sdk {

using ovrix::sdk::CallStatus;
using ovrix::sdk::Error;
using ovrix::sdk::Plugin;
using ovrix::sdk::PluginManagerObserver;

namespace {

constexpr size_t npos = static_cast<size_t>(-1);

CallStatus failure(int code, const std::string& message) {
    return CallStatus::Failure(Error(code, PluginManagerInternal::kErrorDomain, message));
}

}  // namespace

PluginManagerInternal::WalkScope::WalkScope(PluginManagerInternal& manager) : _manager(manager) {
    ++_manager._walkDepth;
}

PluginManagerInternal::WalkScope::~WalkScope() {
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
    if (!plugin) {
        return failure(10001, "The given shared_ptr equals nullptr. This is not allowed");
    }
    {
        std::lock_guard<std::recursive_mutex> guard(_mutex);
        const std::string& identifier = plugin->getIdentifier();
        if (identifier.empty()) {
            return failure(10002, "Cannot add plugin because it has no id.");
        }
        if (find(identifier) != npos) {
            return failure(10003, "Cannot add plugin because another plugin with the same id already exists.");
        }
        _plugins.push_back(Entry{identifier, plugin, EntryState::Initializing});
    }

    // Outside the lock, so deliveries go on while the plug-in sets itself up; nothing can reach
    // it before it is registered below.
    try {
        const std::string directory = _delegate.getPluginSpecificTemporaryDirectory();
        PluginParameterCollectionInternal parameters = _delegate.getPluginParameterCollection();
        plugin->initialize(directory, parameters);
        plugin->setSDKEdition(_edition);
        if (_delegate.isOvrixUniversalSDKRunning()) {
            plugin->resume(0);
        }
    } catch (...) {
        std::lock_guard<std::recursive_mutex> guard(_mutex);
        erase(find(plugin.get()));
        throw;
    }

    std::lock_guard<std::recursive_mutex> guard(_mutex);
    _plugins[find(plugin.get())].state = EntryState::Registered;
    // Sorted by its state now, so the next re-sort neither resumes nor announces it again.
    if (plugin->isEnabled()) {
        if (!contains(_enabledPlugins, plugin)) {
            _enabledPlugins.push_back(plugin);
        }
    } else if (!contains(_disabledPlugins, plugin)) {
        _disabledPlugins.push_back(plugin);
    }
    notifyObservers(&PluginManagerObserver::pluginAdded, *plugin);
    return CallStatus::Success();
}

CallStatus PluginManagerInternal::removePlugin(const std::string& identifier) {
    std::lock_guard<std::recursive_mutex> guard(_mutex);
    const size_t index = find(identifier);
    if (index == npos || _plugins[index].state != EntryState::Registered) {
        return failure(10004, "No plugin found for the given identifier '" + identifier + "'");
    }
    const PluginPointer plugin = _plugins[index].plugin;
    _plugins[index].state = EntryState::Removing;

    notifyObservers(&PluginManagerObserver::pluginRemoved, *plugin);
    if (_delegate.isOvrixUniversalSDKRunning()) {
        plugin->pause();
    }
    plugin->destroy();

    eraseFirst(_enabledPlugins, plugin);
    eraseFirst(_disabledPlugins, plugin);
    // The calls above may have added or removed other plug-ins: look the entry up again.
    erase(find(plugin.get()));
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
    // The registry lock first, as everywhere: didAddObserver walks the plug-ins.
    std::lock_guard<std::recursive_mutex> guard(_mutex);
    ObserverList::addObserver(observer);
}

void PluginManagerInternal::removeObserver(PluginManagerObserver& observer) {
    ObserverList::removeObserver(observer);
}

void PluginManagerInternal::didAddObserver(PluginManagerObserver& observer) {
    std::lock_guard<std::recursive_mutex> guard(_mutex);
    forEachEnabled([&observer](const PluginPointer& plugin) { observer.pluginAdded(*plugin); });
}

void PluginManagerInternal::iterateEnabledPlugins(const std::function<void(const PluginPointer&)>& function) {
    std::lock_guard<std::recursive_mutex> guard(_mutex);
    forEachEnabled(function);
}

void PluginManagerInternal::preparePluginUpdates() {
    std::lock_guard<std::recursive_mutex> guard(_mutex);
    resortByEnabledState();
    forEachEnabled([](const PluginPointer& plugin) { plugin->prepareUpdate(); });
}

void PluginManagerInternal::updatePlugins(RecognizedTargetsBucketInternal& bucket) {
    std::lock_guard<std::recursive_mutex> guard(_mutex);
    const ovrix::sdk::RecognizedTargetsBucket& results = bucket;
    forEachEnabled([&results](const PluginPointer& plugin) { plugin->update(results); });
}

void PluginManagerInternal::pause() {
    _cameraDeliveryOpen.store(false);
    _motionDeliveryOpen.store(false);
    std::lock_guard<std::recursive_mutex> guard(_mutex);
    forEachEnabled([](const PluginPointer& plugin) { plugin->pause(); });
}

void PluginManagerInternal::resume(unsigned int argument) {
    _cameraDeliveryOpen.store(true);
    _motionDeliveryOpen.store(true);
    std::lock_guard<std::recursive_mutex> guard(_mutex);
    forEachEnabled([argument](const PluginPointer& plugin) { plugin->resume(argument); });
}

void PluginManagerInternal::removeAllPlugins() {
    // Closed first, so a frame or event that arrives before the services are gone reaches no
    // destroyed plug-in.
    _cameraDeliveryOpen.store(false);
    _motionDeliveryOpen.store(false);
    std::lock_guard<std::recursive_mutex> guard(_mutex);
    forEachRegistered([](const PluginPointer& plugin) { plugin->destroy(); });
}

void PluginManagerInternal::surfaceChanged(int width, int height) {
    std::lock_guard<std::recursive_mutex> guard(_mutex);
    _surfaceSize = ovrix::sdk::Size<int>{width, height};
}

void PluginManagerInternal::serviceIsInitialized(const ServiceIdentifier& identifier, Service& service) {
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
    std::lock_guard<std::recursive_mutex> guard(_mutex);
    // Checked again under the lock: a pause or removeAllPlugins that closed the delivery while
    // this one waited has already paused or destroyed the plug-ins.
    if (!_cameraDeliveryOpen.load()) {
        return;
    }
    ovrix::sdk::ManagedCameraFrame& front = frames.front();
    forEachEnabled([&](const PluginPointer& plugin) {
        plugin->cameraFrameAvailable(front);
        plugin->cameraFramesAvailable(frames);
    });
}

void PluginManagerInternal::deviceRotationEventAvailable(const ovrix::sdk::DeviceRotationEvent& event) {
    if (!_motionDeliveryOpen.load()) {
        return;
    }
    std::lock_guard<std::recursive_mutex> guard(_mutex);
    if (!_motionDeliveryOpen.load()) {
        return;
    }
    forEachEnabled([&event](const PluginPointer& plugin) { plugin->deviceRotationEventAvailable(event); });
}

void PluginManagerInternal::deviceOrientationEventAvailable(const ovrix::sdk::DeviceOrientationEvent& event) {
    if (!_motionDeliveryOpen.load()) {
        return;
    }
    std::lock_guard<std::recursive_mutex> guard(_mutex);
    if (!_motionDeliveryOpen.load()) {
        return;
    }
    forEachEnabled([&event](const PluginPointer& plugin) { plugin->deviceOrientationEventAvailable(event); });
}

template <typename Call>
void PluginManagerInternal::forEachRegistered(Call&& call) {
    const WalkScope scope(*this);
    // Entries appended during the walk wait for the next one. Indices stay valid: nothing is
    // erased from the table while a walk runs.
    const size_t end = _plugins.size();
    for (size_t i = 0; i < end; ++i) {
        if (_plugins[i].state != EntryState::Registered || !_plugins[i].plugin) {
            continue;
        }
        const PluginPointer plugin = _plugins[i].plugin;
        call(plugin);
    }
}

template <typename Call>
void PluginManagerInternal::forEachEnabled(Call&& call) {
    forEachRegistered([&call](const PluginPointer& plugin) {
        if (plugin->isEnabled()) {
            call(plugin);
        }
    });
}

void PluginManagerInternal::resortByEnabledState() {
    forEachRegistered([this](const PluginPointer& plugin) {
        if (plugin->isEnabled()) {
            if (!contains(_enabledPlugins, plugin)) {
                _enabledPlugins.push_back(plugin);
                plugin->resume(0);
                // Not when the plug-in was removed from inside its resume.
                if (contains(_enabledPlugins, plugin)) {
                    notifyObservers(&PluginManagerObserver::pluginEnabled, *plugin);
                }
            }
            eraseFirst(_disabledPlugins, plugin);
        } else {
            if (!contains(_disabledPlugins, plugin)) {
                _disabledPlugins.push_back(plugin);
                plugin->pause();
                if (contains(_disabledPlugins, plugin)) {
                    notifyObservers(&PluginManagerObserver::pluginDisabled, *plugin);
                }
            }
            eraseFirst(_enabledPlugins, plugin);
        }
    });
}

void PluginManagerInternal::notifyObservers(void (PluginManagerObserver::*notice)(Plugin&), Plugin& plugin) {
    iterateObservers([notice, &plugin](PluginManagerObserver* observer) { (observer->*notice)(plugin); });
}

size_t PluginManagerInternal::find(const std::string& identifier) const {
    for (size_t i = 0; i < _plugins.size(); ++i) {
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
