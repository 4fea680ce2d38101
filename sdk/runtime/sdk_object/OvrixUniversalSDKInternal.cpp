/*
 * Builds the SDK core around a platform component. The constructor creates the bridges, hands each
 * platform module its bridge and internal parameters, makes the plug-in manager observe the
 * service manager and this object observe the plug-in manager, registers Scheduling and connects
 * the component; the destructor undoes that wiring before the members go. start runs the configure
 * callback, applies logging and starts the runtime bridge, then brings up the plug-ins, the
 * services and the runtime loop, and stop takes them down in reverse. update and draw are the
 * per-frame calls, while the plug-in notices and service factories route back through the same
 * managers.
 */
#include "sdk/runtime/sdk_object/OvrixUniversalSDKInternal.h"

#include "common/core/FreeImageLifetime.h"
#include "common/files/FileManager.h"
#include "common/logging/Logger.h"
#include "common/timing/Timer.h"
#include "sdk/runtime/bridges/PlatformRuntimeInterface.h"
#include "sdk/runtime/bridges/PlatformTrackingInterface.h"
#include "sdk/runtime/bridges/UniversalCameraInterface.h"
#include "sdk/runtime/bridges/UniversalDeviceMotionInterface.h"
#include "sdk/runtime/parameters/PluginParameterCollectionInternal.h"
#include "sdk/runtime/platform/OvrixPlatformComponent.h"
#include "sdk/runtime/platform/PlatformCameraModule.h"
#include "sdk/runtime/platform/PlatformDeviceMotionModule.h"
#include "sdk/runtime/platform/PlatformMetadataModule.h"
#include "sdk/runtime/platform/PlatformRuntimeModule.h"
#include "sdk/runtime/platform/PlatformTrackingModule.h"
#include "sdk/runtime/plugins/CameraFrameInputPluginModule.h"
#include "sdk/runtime/plugins/Plugin.h"
#include "sdk/runtime/sdk_object/StartupConfigurationInternal.h"
#include "sdk/runtime/services/CameraService.h"
#include "sdk/runtime/services/DeviceMotionService.h"
#include "sdk/runtime/services/ServiceIdentifier.h"
#include "sdk/tracking/TrackingFactory.h"

#include <system_error>
#include <utility>

namespace ovrix::universal_sdk {

// Made at program start in this order.
const BuildInformationInternal OvrixUniversalSDKInternal::_BuildInformation =
    BuildInformationInternal::createBuildInformationInternal();
const BuildInformationInternal OvrixUniversalSDKInternal::_CVBuildInformation =
    BuildInformationInternal::createCVBuildInformationInternal();
const VersionNumberInternal OvrixUniversalSDKInternal::_VersionNumber;

namespace {

// Every category at once.
constexpr auto kAllCategories = static_cast<common_code::CategoryTag>(~0ull);

}  // namespace

// Initialisers run in member declaration order, not list order; _component is declared before
// every member whose initialiser dereferences it, and that order must be kept.
OvrixUniversalSDKInternal::OvrixUniversalSDKInternal(std::shared_ptr<ovrix::sdk::OvrixPlatformComponent> component,
                                                     ovrix::sdk::SDKEdition edition,
                                                     std::shared_ptr<TrackingFactory> tracking,
                                                     std::shared_ptr<EyeCalculation> eyeCalculation)
    : _component(std::move(component)),
      _tracking(std::move(tracking)),
      _resourceManagerWorker(*_component->getPlatformMetadataModule(), _component->getPlatformResourceModule()),
      _resourceManager(_resourceManagerWorker),
      _runtimeInterface(std::make_shared<PlatformRuntimeInterface>(*_component, *this)),
      _cameraInterface(std::make_shared<UniversalCameraInterface>(*_component)),
      _trackingInterface(std::make_shared<PlatformTrackingInterface>()),
      _deviceMotionInterface(std::make_shared<UniversalDeviceMotionInterface>()),
      _serviceManagerWorker(*this),
      _serviceManager(_serviceManagerWorker),
      _pluginManager(*this, edition),
      _calibrationManager(std::move(eyeCalculation)),
      _geoLocationManager(_serviceManager) {
    // Without a tracking factory _trackerManager stays null, so getTrackerManager returns null.
    if (_tracking) {
        _trackerManager = _tracking->createTrackerManager(*this, _resourceManager, _calibrationManager);
    }
    // Paired with DeInitialiseFreeImageIfNeeded at the end of the destructor.
    common_code::InitializeFreeImageIfNeeded();

    // Each module gets raw pointers to a bridge and to its internal parameters, while this object
    // holds the bridges through shared pointers; the destructor sets every one of these pointers
    // back to null.
    ovrix::sdk::PlatformRuntimeModule& runtimeModule = *_component->getPlatformRuntimeModule();
    runtimeModule.setRuntimeInterface(_runtimeInterface.get());
    runtimeModule.getRuntimeParameters().setInternalRuntimeParameters(&_runtimeInterface->getInternalRuntimeParameters());
    ovrix::sdk::PlatformCameraModule& cameraModule = *_component->getPlatformCameraModule();
    cameraModule.setCameraInterface(_cameraInterface.get());
    cameraModule.getCameraParameters().setInternalCameraParameters(&_cameraInterface->getInternalCameraParameters());
    ovrix::sdk::PlatformTrackingModule& trackingModule = *_component->getPlatformTrackingModule();
    trackingModule.setTrackingInterface(_trackingInterface.get());
    trackingModule.getTrackingParameters().setInternalTrackingParameters(
        &_trackingInterface->getInternalTrackingParameters());
    // The device-motion module is optional: when the component returns null it is skipped here and
    // in the destructor.
    if (ovrix::sdk::PlatformDeviceMotionModule* deviceMotionModule = _component->getPlatformDeviceMotionModule()) {
        deviceMotionModule->setDeviceMotionInterface(_deviceMotionInterface.get());
    }

    // Scheduling is registered at construction, so it exists before any start.
    _serviceManager.addObserver(_pluginManager);
    _serviceManager.registerService(ServiceIdentifier::Scheduling);
    // This object observes the plug-in manager, which is what routes plug-in notices to
    // pluginAdded and the other handlers below.
    _pluginManager.addObserver(*this);

    // For example, "tmp/" gives "tmp/plugins" and "tmp" gives "tmp/plugins"; the directory is
    // created here, before any plug-in asks for it.
    _pluginDirectory = pluginDirectoryFor(_component->getPlatformMetadataModule()->getTemporaryDirectory());
    common_code::FileManager::ensureDirectoryExistence(_pluginDirectory);

    // The handler is set before connect, so it is already in place once the component is
    // connected.
    _cameraInterface->setPlatformCameraChangedEnabledStateHandler(
        [this](bool enabled) { platformCameraChangedEnabledState(enabled); });
    _component->connect(_runtimeInterface.get(), _cameraInterface.get());

    // The runtime parameters always hold a surface size, so this also runs once now.
    runtimeModule.getRuntimeParameters().addSurfaceSizeChangedHandler(
        reinterpret_cast<unsigned long>(this), [this](ovrix::sdk::Size<int> size) {
            _calibrationManager.setDeviceWidth(size.width);
            _calibrationManager.setDeviceHeight(size.height);
        });
}

// The timer sections of every category are printed and the tracing file is written before any
// teardown.
OvrixUniversalSDKInternal::~OvrixUniversalSDKInternal() {
    common_code::Timer::printSections(kAllCategories);
    common_code::Timer::createTracingFile(_tracingFilePath);

    _component->disconnect(_runtimeInterface.get());
    // The bridges are shared and may outlive this object: nothing they call may lead here.
    _component->getPlatformRuntimeModule()->getRuntimeParameters().removeSurfaceSizeChangedHandler(
        reinterpret_cast<unsigned long>(this));
    _cameraInterface->setPlatformCameraChangedEnabledStateHandler({});
    // The component outlives this object and its host may keep pushing camera frames and
    // ticking: its modules must not reach the bridges and parameters that go with this object.
    ovrix::sdk::PlatformRuntimeModule& runtimeModule = *_component->getPlatformRuntimeModule();
    runtimeModule.setRuntimeInterface(nullptr);
    runtimeModule.getRuntimeParameters().setInternalRuntimeParameters(nullptr);
    ovrix::sdk::PlatformCameraModule& cameraModule = *_component->getPlatformCameraModule();
    cameraModule.setCameraInterface(nullptr);
    cameraModule.getCameraParameters().setInternalCameraParameters(nullptr);
    ovrix::sdk::PlatformTrackingModule& trackingModule = *_component->getPlatformTrackingModule();
    trackingModule.setTrackingInterface(nullptr);
    trackingModule.getTrackingParameters().setInternalTrackingParameters(nullptr);
    if (ovrix::sdk::PlatformDeviceMotionModule* deviceMotionModule = _component->getPlatformDeviceMotionModule()) {
        deviceMotionModule->setDeviceMotionInterface(nullptr);
    }

    // Plug-ins are removed while the plug-in manager still observes the service manager; then the
    // services are unregistered, and only then does the observation end.
    _pluginManager.removeAllPlugins();
    _serviceManager.unregisterAllServices();
    _serviceManager.removeObserver(_pluginManager);
    // Pairs with the InitializeFreeImageIfNeeded call in the constructor.
    common_code::DeInitialiseFreeImageIfNeeded();
}

std::string OvrixUniversalSDKInternal::pluginDirectoryFor(const std::string& temporaryDirectory) {
    if (temporaryDirectory.size() >= 2 && temporaryDirectory.back() == '/') {
        return temporaryDirectory + "plugins";
    }
    return temporaryDirectory + "/plugins";
}

void OvrixUniversalSDKInternal::start(Configure configure, Completion completion) {
    if (_running) {
        // The app that asks again is told what holds: the SDK runs. A completion it waits for
        // must not go unanswered.
        if (completion) {
            completion(true, nullptr);
        }
        return;
    }
    // A fresh configuration on each start: settings from an earlier start do not carry over.
    StartupConfigurationInternal configuration;
    if (configure) {
        configure(configuration);
    }
    // Logging is applied before the component starts, so it also applies when that start fails.
    configuration.applyLogging();

    // On failure nothing else has been touched and _running stays false; the call's error is
    // copied into a new Error for the completion.
    const ovrix::sdk::CallStatus status = _runtimeInterface->start();
    if (!status.success) {
        if (completion) {
            completion(false, std::make_unique<ovrix::sdk::Error>(status.error));
        }
        return;
    }

    // stop removes this observation, so each start adds it back before the plug-ins and services
    // resume.
    _serviceManager.addObserver(_pluginManager);
    _pluginManager.updatePlugins(_trackingInterface->getRecognizedTargetsBucket());
    _pluginManager.resume(0);
    _serviceManager.resume();
    // The Camera service is registered only when the configuration asks for it and nothing (such
    // as pluginAdded) has registered it yet; this path also keeps it alive.
    if (configuration.getEnsureRunningCameraOnStartup() && !_serviceManager.isServiceRegistered(ServiceIdentifier::Camera)) {
        _serviceManager.registerService(ServiceIdentifier::Camera);
        _serviceManager.setKeepServiceAlive(ServiceIdentifier::Camera, true);
    }
    // The runtime bridge resumes last, after the plug-ins and services are running.
    _runtimeInterface->resume();

    // Running before the app hears of it: a stop sent from the completion stops this start.
    _running = true;
    if (completion) {
        completion(true, nullptr);
    }
}

// The reverse of start: the runtime is suspended before the plug-ins and services pause and
// stopped after them, and _running drops last.
void OvrixUniversalSDKInternal::stop() {
    if (!_running) {
        return;
    }
    _runtimeInterface->suspend();
    _serviceManager.removeObserver(_pluginManager);
    _pluginManager.pause();
    _serviceManager.pause();
    _runtimeInterface->stop();
    _running = false;
}

void OvrixUniversalSDKInternal::update() {
    // Pending tracking-parameter handlers run first; the plug-ins then get the recognised-targets
    // bucket only after the services have updated in the same tick.
    _trackingInterface->getInternalTrackingParameters().evaluate();
    _pluginManager.preparePluginUpdates();
    _serviceManager.update();
    _pluginManager.updatePlugins(_trackingInterface->getRecognizedTargetsBucket());
}

void OvrixUniversalSDKInternal::draw() {
    _serviceManager.startRender();
    _serviceManager.endRender();
}

void OvrixUniversalSDKInternal::surfaceChanged(ovrix::sdk::Size<int> size) {
    _serviceManager.surfaceChanged(size.width, size.height);
}

void OvrixUniversalSDKInternal::cameraToSurfaceAngleChanged(float /*angle*/) {}

// A second lock through this single unique_lock, while it already owns the mutex, throws
// resource_deadlock_would_occur instead of blocking.
void OvrixUniversalSDKInternal::lock() {
    if (_sdkLock.owns_lock()) {
        throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur),
                                "unique_lock::lock: already locked");
    }
    _sdkLock.lock();
}

// Returns false instead of throwing when the lock is not held, and true after releasing it.
bool OvrixUniversalSDKInternal::unlock() {
    if (!_sdkLock.owns_lock()) {
        return false;
    }
    _sdkLock.unlock();
    return true;
}

std::unique_ptr<Service> OvrixUniversalSDKInternal::createCameraService(ServiceManager& manager) {
    return std::make_unique<CameraService>(manager, _pluginManager, _cameraInterface);
}

std::unique_ptr<Service> OvrixUniversalSDKInternal::createComputerVisionService(ServiceManager& manager) {
    // The parameters are tied before the factory is checked, so they are tied even when no service
    // results; without a factory the service manager gets null.
    _component->getPlatformTrackingModule()->getTrackingParameters().setInternalTrackingParameters(
        &_trackingInterface->getInternalTrackingParameters());
    if (!_tracking) {
        return nullptr;
    }
    return _tracking->createComputerVisionService(manager, *this);
}

std::unique_ptr<Service> OvrixUniversalSDKInternal::createDeviceMotionService(ServiceManager& manager) {
    return std::make_unique<DeviceMotionService>(manager, _pluginManager, _deviceMotionInterface);
}

PluginParameterCollectionInternal OvrixUniversalSDKInternal::getPluginParameterCollection() {
    return PluginParameterCollectionInternal(_component->getPlatformRuntimeModule()->getRuntimeParameters(),
                                             _component->getPlatformCameraModule()->getCameraParameters(),
                                             _component->getPlatformTrackingModule()->getTrackingParameters());
}

void OvrixUniversalSDKInternal::evaluateJavaScript(const std::string& /*script*/) {}

void OvrixUniversalSDKInternal::pluginAdded(ovrix::sdk::Plugin& plugin) {
    const ovrix::sdk::CameraFrameInputPluginModule* input = plugin.getCameraFrameInputPluginModule();
    // Only a plug-in that requests camera-frame rendering registers Camera, and only once; unlike
    // the startup path, this does not mark the service to be kept alive.
    if (input != nullptr && input->requestsCameraFrameRendering() &&
        !_serviceManager.isServiceRegistered(ServiceIdentifier::Camera)) {
        _serviceManager.registerService(ServiceIdentifier::Camera);
    }
    // The component hears of every added plug-in, whether or not Camera was registered.
    _component->pluginAdded(plugin);
}

void OvrixUniversalSDKInternal::pluginRemoved(ovrix::sdk::Plugin& plugin) {
    _component->pluginRemoved(plugin);
}

void OvrixUniversalSDKInternal::pluginEnabled(ovrix::sdk::Plugin& plugin) {
    _component->pluginEnabled(plugin);
}

void OvrixUniversalSDKInternal::pluginDisabled(ovrix::sdk::Plugin& plugin) {
    _component->pluginDisabled(plugin);
}

void OvrixUniversalSDKInternal::platformCameraChangedEnabledState(bool enabled) {
    // The camera service is told first: a camera switched off marks it disabled by the user
    // (setDisabledByUser(true)), and only then is its enabled state changed.
    _serviceManager.performOnService<CameraService>(
        ServiceIdentifier::Camera, [enabled](CameraService& camera) { camera.setDisabledByUser(!enabled); });
    // Not registered, or already in that state: the manager's error is logged, nothing else.
    static_cast<void>(_serviceManager.setServiceEnabled(ServiceIdentifier::Camera, enabled));
}

}  // namespace ovrix::universal_sdk
