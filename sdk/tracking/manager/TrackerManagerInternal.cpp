/*
 * Implements the tracker manager. It makes target collection resources and cloud recognition
 * services, maps configured cloud server URLs, and keeps the engine plug-in, the ComputerVision
 * service and a platform-assisted tracking plug-in registered as trackers need them. The shared
 * TrackerManagerState can outlive the manager: the destructor marks it, and the deleter of each
 * cloud service it made consults it. The state also holds the tracker count and the identifier of
 * the platform plug-in this manager added, which verifyNeedOfARunningComputerVisionService and the
 * add and remove platform plug-in calls read and update.
 */
#include "sdk/tracking/manager/TrackerManagerInternal.h"

#include "common/logging/Logger.h"
#include "common/network/CloudRecognitionServerBaseUrl.h"
#include "common/network/NetworkURLStorage.h"
#include "sdk/runtime/bridges/PlatformTrackingInterface.h"
#include "sdk/runtime/platform/OvrixPlatformComponent.h"
#include "sdk/runtime/platform/PlatformRenderingModule.h"
#include "sdk/runtime/platform/PlatformTrackingModule.h"
#include "sdk/runtime/plugin_manager/PluginManagerInternal.h"
#include "sdk/runtime/plugins/RecognizedTargetsBucketInternal.h"
#include "sdk/runtime/sdk_object/SDKInterface.h"
#include "sdk/runtime/services/ServiceIdentifier.h"
#include "sdk/runtime/services/ServiceManager.h"
#include "sdk/tracking/cloud/CloudRecognitionServiceConfigurationInternal.h"
#include "sdk/tracking/cloud/CloudRecognitionServiceInternal.h"
#include "sdk/tracking/collections/TargetCollectionResourceInternal.h"
#include "sdk/tracking/engine_plugin/PaviskIrPlugin.h"
#include "sdk/tracking/modules/PaviskIrImageTrackingPluginModule.h"
#include "sdk/tracking/modules/PaviskIrInstantTrackingPluginModule.h"
#include "sdk/tracking/modules/PaviskIrObjectTrackingPluginModule.h"

#include <utility>

namespace ovrix::universal_sdk {

using ovrix::sdk::CallStatus;
using ovrix::sdk::CallValue;

namespace {

// Each lambda returns a unique_ptr to the concrete module; it converts to ModulePointer only if
// that class is both the tracking module kind and a PaviskIrEngineModule, otherwise the maker
// fails to compile.
PaviskIrPlugin::ModuleMakers engineModuleMakers() {
    PaviskIrPlugin::ModuleMakers makers;
    makers.image = [](PaviskIrPlugin& plugin, const std::string& temporaryDirectory) {
        return std::make_unique<PaviskIrImageTrackingPluginModule>(plugin, temporaryDirectory);
    };
    makers.object = [](PaviskIrPlugin& plugin) { return std::make_unique<PaviskIrObjectTrackingPluginModule>(plugin); };
    makers.instant = [](PaviskIrPlugin& plugin, ovrix::sdk::RuntimeParameters& runtime,
                        ovrix::sdk::CameraParameters& camera) {
        return std::make_unique<PaviskIrInstantTrackingPluginModule>(plugin, runtime, camera);
    };
    return makers;
}

}  // namespace

TrackerManagerInternal::TrackerManagerInternal(SDKInterface& sdk, ResourceManager& resourceManager)
    : _sdk(sdk),
      _serviceManager(sdk.getServiceManager()),
      _resourceManager(resourceManager),
      _state(std::make_shared<TrackerManagerState>(*this)) {}

TrackerManagerInternal::~TrackerManagerInternal() {
    // Marks the owner as gone; a cloud service deleted later then finds no owner and is told the
    // SDK was destroyed.
    _state->ownerDestroyed();
}

ovrix::sdk::Error TrackerManagerInternal::error(ErrorCode code) {
    // A code outside the switch keeps the empty message.
    const char* message = "";
    switch (code) {
        case ARBridgeNotCreated:
            message = "Failed to create AR Bridge";
            break;
        case AdditionalInstantTracker:
            message = "Creating an additional InstantTracker is not allowed";
            break;
        case AdditionalARBridge:
            message = "Creating an additional AR Bridge is not allowed";
            break;
        case ARBridgeBesidePlatformAssistedInstantTracker:
            message = "Creating an AR Bridge additionally to a registered TESSEL enabled Instant Tracker is not allowed";
            break;
        case PlatformAssistedInstantTrackerBesideARBridge:
            message = "Creating a TESSEL enabled Instant Tracker additionally to a registered AR Bridge is not allowed";
            break;
    }
    // The enum value itself is the numeric code, in the manager's own domain.
    return ovrix::sdk::Error(code, kErrorDomain, message);
}

void TrackerManagerInternal::isPlatformAssistedTrackingAvailable(
    std::function<void(ovrix::sdk::TesselAvailability)> handler) const {
    // Forwarded as is; the platform tracking module decides when the handler runs.
    _sdk.getPlatformComponent()->getPlatformTrackingModule()->isPlatformAssistedTrackingAvailable(std::move(handler));
}

ovrix::sdk::TesselAvailability TrackerManagerInternal::getCurrentPlatformAssistedTrackingAvailableStatus() const {
    return _sdk.getPlatformComponent()->getPlatformTrackingModule()->getCurrentPlatformAssistedTrackingAvailableStatus();
}

CallValue<std::shared_ptr<ovrix::sdk::TargetCollectionResource>> TrackerManagerInternal::createTargetCollectionResource(
    const std::string& url) const {
    // Always a success: the URL is not checked here but passed to the resource.
    return CallValue<std::shared_ptr<ovrix::sdk::TargetCollectionResource>>::SuccessCallValue(
        std::make_shared<TargetCollectionResourceInternal>(_resourceManager, url));
}

CallValue<std::shared_ptr<ovrix::sdk::CloudRecognitionService>> TrackerManagerInternal::createCloudRecognitionService(
    const std::string& token, const std::string& groupId, const std::string& targetCollectionId,
    std::function<void(ovrix::sdk::CloudRecognitionServiceConfiguration&)> configure) const {
    // With no configure callback, the configuration's defaults are used.
    CloudRecognitionServiceConfigurationInternal configuration;
    if (configure) {
        configure(configuration);
    }
    // A region constant becomes that region's server URL, an acceptable custom URL is kept, and
    // anything else gives an empty base URL.
    const std::string baseURL = getCloudRecognitionServerBaseURL(configuration.getCloudRecognitionServerURL());
    // Its last holder may be an image tracker the app releases after the SDK object.
    auto* service = new CloudRecognitionServiceInternal(_sdk, token, groupId, targetCollectionId, baseURL,
                                                        configuration.getTargetConflictSolver());
    return CallValue<std::shared_ptr<ovrix::sdk::CloudRecognitionService>>::SuccessCallValue(
        std::shared_ptr<CloudRecognitionServiceInternal>(
            service, [state = _state](CloudRecognitionServiceInternal* made) {
                // With the manager already destroyed, the service is told the SDK is gone before
                // deletion; with the manager alive, it is only deleted.
                const TrackerManagerState::OwnerUse use(*state);
                if (use.owner() == nullptr) {
                    made->sdkDestroyed();
                }
                delete made;
            }));
}

std::string TrackerManagerInternal::getCloudRecognitionServerBaseURL(const std::string& url) {
    // The region constants are matched first, so they never reach the validation below.
    if (url == ovrix::sdk::CloudRecognitionServiceConfiguration::CloudRecognitionServerURL_Europe) {
        return common_code::NetworkURLStorage::CLOUD_RECOGNITION_SERVER_REGION_URL_EUROPE;
    }
    if (url == ovrix::sdk::CloudRecognitionServiceConfiguration::CloudRecognitionServerURL_Americas) {
        return common_code::NetworkURLStorage::CLOUD_RECOGNITION_SERVER_REGION_URL_AMERICAS;
    }
    // Kept as given only when validation accepts it.
    if (common_code::validateCloudRecognitionServerBaseUrl(url)) {
        return url;
    }
    // Without the URL: it may carry credentials.
    common_code::Logger::log(common_code::LoggerLevelTag::Warning, common_code::CategoryTag::CloudRecognition,
                             "The cloud recognition server URL is neither a region nor an https URL of a public "
                             "host and is ignored: the service has no server.");
    // The service is made anyway, with an empty base URL.
    return "";
}

ovrix::sdk::RecognizedTargetsBucket& TrackerManagerInternal::getRecognizedTargetsBucket() const {
    // Borrowed from the SDK's tracking interface; the manager keeps no bucket of its own.
    return _sdk.getTrackingInterface()->getRecognizedTargetsBucket();
}

CallStatus TrackerManagerInternal::setCustomTrackerConfiguration(const std::string& configuration) const {
    // A static call, so it works whether or not the engine plug-in is registered.
    return PaviskIrPlugin::setCustomTrackerConfiguration(configuration);
}

void TrackerManagerInternal::ensureRunningComputerVisionService() const {
    // Registers the service only if it is absent, so repeated calls register it once.
    if (!_serviceManager.isServiceRegistered(ServiceIdentifier::ComputerVision)) {
        _serviceManager.registerService(ServiceIdentifier::ComputerVision);
    }
}

void TrackerManagerInternal::verifyNeedOfARunningComputerVisionService() const {
    // Only with no trackers counted: with one tracker left, the service stays registered.
    if (_state->trackers() == 0 && _serviceManager.isServiceRegistered(ServiceIdentifier::ComputerVision)) {
        _serviceManager.unregisterService(ServiceIdentifier::ComputerVision);
    }
}

void TrackerManagerInternal::ensureRegisteredPaviskIrPlugin() const {
    PluginManagerInternal& plugins = _sdk.getInternalPluginManager();
    // A registered engine plug-in is reused, so the SDK gets one engine plug-in at most.
    if (plugins.getPlugin(kEngineIdentifier)) {
        return;
    }
    // The makers give the plug-in all three tracking modules when it is initialised.
    auto plugin = std::make_shared<PaviskIrPlugin>(engineModuleMakers());
    // A failure is logged by the plug-in manager; the trackers then find no module.
    plugins.addPlugin(plugin);
    // Set after adding, from the platform's active API; this decides which graphics module the
    // plug-in uses.
    plugin->initializeRenderingAPI(
        _sdk.getPlatformComponent()->getPlatformRenderingModule()->getActiveRenderingAPI());
}

std::shared_ptr<ovrix::sdk::Plugin> TrackerManagerInternal::registeredPlatformPlugin() const {
    PluginManagerInternal& plugins = _sdk.getInternalPluginManager();
    // ARKit's plug-in is preferred when both are registered.
    if (std::shared_ptr<ovrix::sdk::Plugin> arkit = plugins.getPlugin(kARKitIdentifier)) {
        return arkit;
    }
    return plugins.getPlugin(kARCoreIdentifier);
}

std::shared_ptr<ovrix::sdk::Plugin> TrackerManagerInternal::addPlatformPlugin(bool forInstantTracking) const {
    // May be null; then nothing is added or recorded, and null is returned.
    std::shared_ptr<ovrix::sdk::Plugin> plugin =
        _sdk.getPlatformComponent()->getPlatformTrackingModule()->createPlatformAssistedTrackingPlugin(
            forInstantTracking);
    // A failure is logged by the plug-in manager.
    if (plugin && _sdk.getInternalPluginManager().addPlugin(plugin).success) {
        // Recorded only on a successful add, though the caller gets the plug-in even when adding
        // failed.
        _state->setAddedPlatformPlugin(plugin->getIdentifier());
    }
    return plugin;
}

void TrackerManagerInternal::removeAddedPlatformPlugin() const {
    // Taking clears the record, so a second call gets an empty identifier and removes nothing.
    const std::string identifier = _state->takeAddedPlatformPlugin();
    PluginManagerInternal& plugins = _sdk.getInternalPluginManager();
    // Skipped when nothing was recorded or the plug-in is no longer registered.
    if (!identifier.empty() && plugins.getPlugin(identifier)) {
        plugins.removePlugin(identifier);
    }
}

}  // namespace ovrix::universal_sdk
