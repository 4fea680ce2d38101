#include "sdk/runtime/sdk_object/OvrixUniversalSDK.h"

#include "sdk/runtime/sdk_object/OvrixUniversalSDKInternal.h"
#include "sdk/runtime/support/DeferredRelease.h"
#include "sdk/tracking/TrackingFactory.h"

#include <utility>

namespace ovrix::sdk {

OvrixUniversalSDK::OvrixUniversalSDK(std::shared_ptr<OvrixPlatformComponent> component, SDKEdition edition)
    : _internal(std::make_shared<universal_sdk::OvrixUniversalSDKInternal>(
          std::move(component), edition, universal_sdk::TrackingFactory::createDefault())) {}

OvrixUniversalSDK::~OvrixUniversalSDK() {
    // Released from inside a callback of a tracker (the tick's reports, a loading outcome), the
    // SDK goes once the call that reached the callback has returned; on one of its own worker
    // threads, which its destruction joins, it goes on a thread of its own.
    universal_sdk::DeferredRelease::runOffWorkerThreads(
        [internal = std::move(_internal)]() mutable { internal.reset(); });
}

void OvrixUniversalSDK::start(std::function<void(StartupConfiguration&)> configure,
                              std::function<void(bool, std::unique_ptr<Error>)> completion) {
    _internal->start(std::move(configure), std::move(completion));
}

void OvrixUniversalSDK::stop() {
    _internal->stop();
}

bool OvrixUniversalSDK::isRunning() const {
    return _internal->isRunning();
}

TrackerManager& OvrixUniversalSDK::getTrackerManager() const {
    // Built with the tracking layer, so the internal object always has one.
    return *_internal->getTrackerManager();
}

PluginManager& OvrixUniversalSDK::getPluginManager() {
    return _internal->getPluginManager();
}

CalibrationManager& OvrixUniversalSDK::getCalibrationManager() {
    return _internal->getInternalCalibrationManager();
}

GeoLocationManager& OvrixUniversalSDK::getGeoLocationManager() {
    return _internal->getGeoLocationManager();
}

const BuildInformation& OvrixUniversalSDK::getBuildInformation() {
    return universal_sdk::OvrixUniversalSDKInternal::getBuildInformation();
}

const BuildInformation& OvrixUniversalSDK::getCVBuildInformation() {
    return universal_sdk::OvrixUniversalSDKInternal::getCVBuildInformation();
}

const VersionNumber& OvrixUniversalSDK::getVersionNumber() {
    return universal_sdk::OvrixUniversalSDKInternal::getVersionNumber();
}

}  // namespace ovrix::sdk
