/*
 * Drives the two motion streams through one set of generic steps. The constructor fills each
 * Stream with the platform operations and handler installer of its kind, and setup, teardown,
 * setEnabled, start and stop call them through member pointers under _streamMutex. Events from the
 * platform handlers and from input modules' handlers pass through _gate to the same forwarding
 * methods, which hand them to _eventObservers. Plug-in notices stop and restart the platform
 * streams through doPause and doResume, which leave each stream's setUp and heldOff flags as they
 * are.
 */
#include "sdk/runtime/services/DeviceMotionService.h"

#include "sdk/runtime/plugins/DeviceMotionInputPluginModule.h"
#include "sdk/runtime/plugins/Plugin.h"
#include "sdk/runtime/plugins/PluginManager.h"

#include <utility>

namespace ovrix::universal_sdk {

using ovrix::sdk::DeviceOrientationEvent;
using ovrix::sdk::DeviceRotationEvent;
using ovrix::sdk::Plugin;

DeviceMotionService::DeviceMotionService(ServiceManager& manager, ovrix::sdk::PluginManager& pluginManager,
                                         std::shared_ptr<PlatformDeviceMotionInterface> deviceMotion)
    : Service(manager, ServiceIdentifier::DeviceMotion, true, false),
      _pluginManager(pluginManager),
      _deviceMotion(std::move(deviceMotion)) {
    // Rotation and orientation differ only in these pointers; every later step reaches the
    // platform through them, so both streams share one code path.
    _rotation.setupUpdates = &PlatformDeviceMotionInterface::setupRotationEventUpdates;
    _rotation.startUpdates = &PlatformDeviceMotionInterface::startRotationEventUpdates;
    _rotation.stopUpdates = &PlatformDeviceMotionInterface::stopRotationEventUpdates;
    _rotation.teardownUpdates = &PlatformDeviceMotionInterface::teardownRotationEventUpdates;
    _rotation.installHandler = &DeviceMotionService::installRotationHandler;
    _orientation.setupUpdates = &PlatformDeviceMotionInterface::setupOrientationEventUpdates;
    _orientation.startUpdates = &PlatformDeviceMotionInterface::startOrientationEventUpdates;
    _orientation.stopUpdates = &PlatformDeviceMotionInterface::stopOrientationEventUpdates;
    _orientation.teardownUpdates = &PlatformDeviceMotionInterface::teardownOrientationEventUpdates;
    _orientation.installHandler = &DeviceMotionService::installOrientationHandler;
}

// Leaves the plug-in manager's observers first, then tears down both streams: each running one is
// stopped, and the platform handler of each set-up stream is set to nullptr.
DeviceMotionService::~DeviceMotionService() {
    _pluginManager.removeObserver(*this);
    teardownRotationEventUpdates();
    teardownOrientationEventUpdates();
    // Input modules keep their handlers: from now on these do nothing.
    _gate->close();
}

void DeviceMotionService::setupRotationEventUpdates(bool start) {
    setup(_rotation, start);
}

void DeviceMotionService::teardownRotationEventUpdates() {
    teardown(_rotation);
}

void DeviceMotionService::setRotationEventUpdatesEnabled(bool enabled) {
    setEnabled(_rotation, enabled);
}

bool DeviceMotionService::getRotationEventUpdatesInitialized() const {
    // Taking the lock makes the read wait for any stream operation running on another thread, so a
    // half-done setup or teardown is never seen.
    std::lock_guard<std::recursive_mutex> guard(_streamMutex);
    return _rotation.setUp;
}

bool DeviceMotionService::getRotationEventUpdatesEnabled() const {
    std::lock_guard<std::recursive_mutex> guard(_streamMutex);
    return _rotation.enabled;
}

void DeviceMotionService::setupOrientationEventUpdates(bool start) {
    setup(_orientation, start);
}

void DeviceMotionService::teardownOrientationEventUpdates() {
    teardown(_orientation);
}

void DeviceMotionService::setOrientationEventUpdatesEnabled(bool enabled) {
    setEnabled(_orientation, enabled);
}

bool DeviceMotionService::getOrientationEventUpdatesInitialized() const {
    std::lock_guard<std::recursive_mutex> guard(_streamMutex);
    return _orientation.setUp;
}

bool DeviceMotionService::getOrientationEventUpdatesEnabled() const {
    std::lock_guard<std::recursive_mutex> guard(_streamMutex);
    return _orientation.enabled;
}

// Called by the gated handlers on the platform's or the input module's thread; _streamMutex is not
// taken, so delivery never waits for a stream operation.
void DeviceMotionService::newRotationEventAvailable(const DeviceRotationEvent& event) {
    _eventObservers.forEach(
        [&event](DeviceMotionServiceObserver& observer) { observer.deviceRotationEventAvailable(event); });
}

void DeviceMotionService::newOrientationEventAvailable(const DeviceOrientationEvent& event) {
    _eventObservers.forEach(
        [&event](DeviceMotionServiceObserver& observer) { observer.deviceOrientationEventAvailable(event); });
}

void DeviceMotionService::pluginAdded(Plugin& plugin) {
    ovrix::sdk::DeviceMotionInputPluginModule* module = plugin.getDeviceIMUInpputPluginModule();
    // Plug-ins without a device-motion input module leave the streams alone.
    if (module == nullptr) {
        return;
    }
    // Registered at once, whether or not the plug-in is enabled.
    module->registerNotifyNewDeviceRotationEventHandler(
        CallGate::guard(_gate, [this](const DeviceRotationEvent& event) { newRotationEventAvailable(event); }));
    module->registerNotifyNewDeviceOrientationEventHandler(
        CallGate::guard(_gate, [this](const DeviceOrientationEvent& event) { newOrientationEventAvailable(event); }));
    // Stops the platform streams; the service state stays.
    doPause();
}

void DeviceMotionService::pluginRemoved(Plugin& plugin) {
    if (plugin.getDeviceIMUInpputPluginModule() != nullptr) {
        // Restarts every set-up stream that is neither held off nor running.
        doResume();
    }
}

void DeviceMotionService::doInit() {
    // Announces the enabled plug-ins at once.
    _pluginManager.addObserver(*this);
    didInit();
}

// Example: a stream stopped by doPause has enabled and heldOff false and starts again; one stopped
// by setEnabled(false) has heldOff true and is skipped.
bool DeviceMotionService::doResume() {
    std::lock_guard<std::recursive_mutex> guard(_streamMutex);
    for (Stream* stream : {&_rotation, &_orientation}) {
        if (stream->setUp && !stream->heldOff && !stream->enabled) {
            start(*stream);
        }
    }
    return true;
}

bool DeviceMotionService::doPause() {
    std::lock_guard<std::recursive_mutex> guard(_streamMutex);
    for (Stream* stream : {&_rotation, &_orientation}) {
        // Only running streams are touched, so a stream stopped through setEnabled keeps heldOff
        // set.
        if (stream->setUp && stream->enabled) {
            // Not held off: the next resume starts it again.
            stream->enabled = false;
            if (_deviceMotion) {
                ((*_deviceMotion).*(stream->stopUpdates))([](bool) {});
            }
        }
    }
    return true;
}

void DeviceMotionService::didAddObserver(DeviceMotionServiceObserver& observer) {
    _eventObservers.add(observer);
}

void DeviceMotionService::didRemoveObserver(DeviceMotionServiceObserver& observer) {
    _eventObservers.remove(observer);
}

// A second call returns before anything else. The handler is installed before the platform stream
// is set up, and start is skipped when the stream is already marked running.
void DeviceMotionService::setup(Stream& stream, bool start) {
    std::lock_guard<std::recursive_mutex> guard(_streamMutex);
    if (stream.setUp) {
        return;
    }
    stream.setUp = true;
    (this->*(stream.installHandler))(true);
    if (_deviceMotion) {
        ((*_deviceMotion).*(stream.setupUpdates))();
    }
    if (start && !stream.enabled) {
        this->start(stream);
    }
}

// A running stream is stopped through stop, which sets heldOff, so after a later setup(false)
// resumes leave it stopped; setup(true) or setEnabled(true) starts it. The platform stream is torn
// down before the handler is removed.
void DeviceMotionService::teardown(Stream& stream) {
    std::lock_guard<std::recursive_mutex> guard(_streamMutex);
    if (!stream.setUp) {
        return;
    }
    stream.setUp = false;
    if (stream.enabled) {
        stop(stream);
    }
    if (_deviceMotion) {
        ((*_deviceMotion).*(stream.teardownUpdates))();
    }
    (this->*(stream.installHandler))(false);
}

// Calls that would not change the state do nothing.
void DeviceMotionService::setEnabled(Stream& stream, bool enabled) {
    std::lock_guard<std::recursive_mutex> guard(_streamMutex);
    if (enabled && !stream.enabled) {
        start(stream);
    } else if (!enabled && stream.enabled) {
        stop(stream);
    }
}

// Callers hold _streamMutex, which start and stop do not take themselves; clearing heldOff lets
// resumes restart the stream after a later pause.
void DeviceMotionService::start(Stream& stream) {
    stream.enabled = true;
    stream.heldOff = false;
    if (_deviceMotion) {
        // The outcome is not awaited: a failed start still counts as running.
        ((*_deviceMotion).*(stream.startUpdates))([](bool) {});
    }
}

// heldOff keeps doResume from restarting a stream stopped on request.
void DeviceMotionService::stop(Stream& stream) {
    stream.enabled = false;
    stream.heldOff = true;
    if (_deviceMotion) {
        ((*_deviceMotion).*(stream.stopUpdates))([](bool) {});
    }
}

void DeviceMotionService::installRotationHandler(bool install) {
    // With no platform interface there is nothing to install on. The handler is wrapped by _gate,
    // so once the destructor closes the gate the platform's copy does nothing; false replaces it
    // with nullptr.
    if (!_deviceMotion) {
        return;
    }
    if (install) {
        _deviceMotion->setNotifyNewRotationEventHandler(
            CallGate::guard(_gate, [this](const DeviceRotationEvent& event) { newRotationEventAvailable(event); }));
    } else {
        _deviceMotion->setNotifyNewRotationEventHandler(nullptr);
    }
}

// Same steps as installRotationHandler, for the orientation handler.
void DeviceMotionService::installOrientationHandler(bool install) {
    if (!_deviceMotion) {
        return;
    }
    if (install) {
        _deviceMotion->setNotifyNewOrientationEventHandler(CallGate::guard(
            _gate, [this](const DeviceOrientationEvent& event) { newOrientationEventAvailable(event); }));
    } else {
        _deviceMotion->setNotifyNewOrientationEventHandler(nullptr);
    }
}

}  // namespace ovrix::universal_sdk
