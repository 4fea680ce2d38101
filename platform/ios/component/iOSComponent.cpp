/*
 * A guard creates the process-wide logging instance first and destroys it again unless
 * construction gets to its end. The configuration function runs against a temporary configuration,
 * and the selected rendering system is taken out of it before it goes. iOSComponentInternal then
 * builds the modules and the component registers them with the core. Most overrides forward to the
 * internal object. isDeviceSupporting maps the requested feature flags to the device-info bit set
 * and converts the device's error.
 */
#include "platform/ios/component/iOSComponent.h"

#include "common/logging/LoggingManager.h"
#include "platform/compat/foundation/NSError.h"
#include "platform/ios/OXFiOSDeviceInfo.h"
#include "platform/ios/camera/iOSTypeConverter.h"
#include "platform/ios/component/AppleConsoleWriter.h"
#include "platform/ios/component/iOSComponentInternal.h"
#include "platform/ios/rendering/iOSComponentConfiguration.h"
#include "platform/ios/rendering/iOSComponentConfigurationInternal.h"

#include <stdexcept>

namespace ovrix::sdk {

namespace {

// Until the component is built: a construction that fails lets no logging instance stay behind.
class LoggingInstanceGuard {
public:
    LoggingInstanceGuard() {
        // The factory makes an AppleConsoleWriter, so log lines go to the system log.
        common_code::LoggingManager::createInstance(
            [] { return std::make_unique<apple::AppleConsoleWriter>(); });
    }
    ~LoggingInstanceGuard() {
        if (!_kept) {
            common_code::LoggingManager::destroyInstance();
        }
    }
    LoggingInstanceGuard(const LoggingInstanceGuard&) = delete;
    LoggingInstanceGuard& operator=(const LoggingInstanceGuard&) = delete;

    void keep() { _kept = true; }

private:
    bool _kept = false;
};

}  // namespace

iOSComponent::iOSComponent(std::function<void(ios::iOSComponentConfiguration&)> configure) {
    // The guard is declared first so that an exception from `configure`, the rendering-system
    // check or the module build destroys the logging instance again.
    LoggingInstanceGuard logging;
    std::shared_ptr<apple::RenderingSystemInternal> renderingSystem;
    {
        ios::iOSComponentConfigurationInternal configurationInternal;
        ios::iOSComponentConfiguration configuration(configurationInternal);
        configure(configuration);
        renderingSystem = configurationInternal.getSelectedInternalRenderingSystem();
    }
    // The video camera and the rendering module are made from the selected system: without one
    // the component would be half built.
    if (!renderingSystem) {
        throw std::logic_error("The configuration function did not create a rendering system.");
    }
    // The internal object gets `*this` and the rendering system that creates the video camera
    // system and the rendering module.
    _internal = std::make_unique<ios::iOSComponentInternal>(*this, renderingSystem);
    registerRequiredPlatformComponents(_internal->getMetadataModule(), _internal->getRuntimeModule(),
                                       _internal->getCameraModule(), _internal->getTrackingModule(),
                                       _internal->getRenderingModule());
    // The implementation keeps the device-motion module: the core's handle must not delete it.
    registerOptionalPlatformComponents(
        nullptr, std::shared_ptr<PlatformDeviceMotionModule>(&_internal->getDeviceMotionModule(),
                                                             [](PlatformDeviceMotionModule*) {}));
    // This is the last step: from here on the destructor, not the guard, destroys the logging
    // instance.
    logging.keep();
}

iOSComponent::~iOSComponent() {
    // The modules go before the logging instance so they can still log while they are destroyed.
    _internal.reset();
    common_code::LoggingManager::destroyInstance();
}

void iOSComponent::connect(universal_sdk::PlatformRuntimeInterface* runtimeInterface,
                           universal_sdk::UniversalCameraInterface* cameraInterface) {
    doConnect(runtimeInterface, cameraInterface);
}

void iOSComponent::disconnect(universal_sdk::PlatformRuntimeInterface* runtimeInterface) {
    doDisconnect(runtimeInterface);
}

const PlatformCameraModule* iOSComponent::getPlatformCameraModule() const {
    // A constructed component always has _internal set, because the constructor either sets it or
    // throws, so these getters return a module.
    return &_internal->getCameraModule();
}

PlatformCameraModule* iOSComponent::getPlatformCameraModule() {
    return &_internal->getCameraModule();
}

const PlatformRenderingModule* iOSComponent::getPlatformRenderingModule() const {
    return &_internal->getRenderingModule();
}

PlatformRenderingModule* iOSComponent::getPlatformRenderingModule() {
    return &_internal->getRenderingModule();
}

void iOSComponent::pluginAdded(Plugin& plugin) {
    _internal->pluginAdded(plugin);
}

void iOSComponent::pluginRemoved(Plugin& plugin) {
    _internal->pluginRemoved(plugin);
}

void iOSComponent::pluginEnabled(Plugin& plugin) {
    _internal->pluginEnabled(plugin);
}

void iOSComponent::pluginDisabled(Plugin& plugin) {
    _internal->pluginDisabled(plugin);
}

void iOSComponent::managedCameraFrameAvailable(ManagedCameraFrame& frame) {
    _internal->managedCameraFrameAvailable(frame);
}

CallStatus iOSComponent::isDeviceSupporting(FeatureFlags features) {
    struct Requirement {
        FeatureFlags feature;
        NSUInteger deviceFeature;
    };
    static constexpr Requirement kRequirements[] = {
        {FeatureFlags::ImageTracking, OXFRequiredFeatureImageTracking},
        {FeatureFlags::ObjectTracking, OXFRequiredFeatureObjectTracking},
        {FeatureFlags::InstantTracking, OXFRequiredFeatureInstantTracking},
        {FeatureFlags::Geo, OXFRequiredFeatureGeo},
    };
    // Example: ImageTracking together with Geo gives required = OXFRequiredFeatureImageTracking |
    // OXFRequiredFeatureGeo. Flags outside the table add no bit.
    NSUInteger required = 0;
    for (const Requirement& requirement : kRequirements) {
        if (IsFeatureIn(features, requirement.feature)) {
            required |= requirement.deviceFeature;
        }
    }
    NSError error;
    // The device-info query fills `error` when it answers no, and that error is converted into the
    // returned status.
    if (OXFiOSDeviceInfo::isDeviceSupportedForRequiredFeatures(required, &error)) {
        return CallStatus::Success();
    }
    return ios::iOSTypeConverter::convertNativeError(&error);
}

}  // namespace ovrix::sdk
