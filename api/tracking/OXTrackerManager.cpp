#include "api/tracking/OXTrackerManager.h"

#include "api/tracking/ImageTrackerObserverConnector.h"
#include "api/tracking/InstantTrackerObserverConnector.h"
#include "api/tracking/OXCloudRecognitionService.h"
#include "api/tracking/OXCloudRecognitionServiceConfiguration.h"
#include "api/tracking/OXImageTracker.h"
#include "api/tracking/OXImageTrackerConfiguration.h"
#include "api/tracking/OXInstantTracker.h"
#include "api/tracking/OXInstantTrackerConfiguration.h"
#include "api/tracking/OXObjectTracker.h"
#include "api/tracking/OXObjectTrackerConfiguration.h"
#include "api/tracking/OXTargetCollectionResource.h"
#include "api/tracking/ObjectTrackerObserverConnector.h"
#include "api/tracking/PublicAPIUsageError.h"
#include "common/core/Error.h"
#include "platform/compat/arkit/ARConfiguration.h"
#include "platform/compat/foundation/NSLog.h"
#include "platform/compat/foundation/NSURL.h"
#include "sdk/tracking/cloud/CloudRecognitionServiceConfiguration.h"
#include "sdk/tracking/ImageTracker.h"
#include "sdk/tracking/ImageTrackerConfiguration.h"
#include "sdk/tracking/InstantTracker.h"
#include "sdk/tracking/InstantTrackerConfiguration.h"
#include "sdk/tracking/ObjectTracker.h"
#include "sdk/tracking/ObjectTrackerConfiguration.h"
#include "sdk/tracking/TrackerManager.h"

#include <algorithm>
#include <cctype>
#include <utility>
#include <vector>

using ovrix::ios::ImageTrackerObserverConnector;
using ovrix::ios::InstantTrackerObserverConnector;
using ovrix::ios::ObjectTrackerObserverConnector;

// The live connectors by their SDK tracker, in creation order, and the projection they were
// last given. Entries hold their connectors weakly: the tracker objects own them.
class OXTrackerManager::Connectors {
public:
    template <typename Connector>
    struct Entry {
        const void* tracker;
        std::weak_ptr<Connector> connector;
    };

    // Enters the connector and gives it the current projection, under the lock so that no
    // projection that comes meanwhile is missed.
    template <typename Connector>
    void add(std::vector<Entry<Connector>>& entries, const void* tracker, const std::shared_ptr<Connector>& connector) {
        std::lock_guard<std::mutex> guard(_mutex);
        if (std::none_of(entries.begin(), entries.end(), [tracker](const auto& entry) { return entry.tracker == tracker; })) {
            entries.push_back({tracker, connector});
        }
        connector->setProjectionMatrix(_projection);
    }

    template <typename Connector>
    void remove(std::vector<Entry<Connector>>& entries, const void* tracker) {
        std::lock_guard<std::mutex> guard(_mutex);
        entries.erase(std::remove_if(entries.begin(), entries.end(),
                                     [tracker](const auto& entry) { return entry.tracker == tracker; }),
                      entries.end());
    }

    GLKMatrix4 projection() const {
        std::lock_guard<std::mutex> guard(_mutex);
        return _projection;
    }

    void setProjection(const GLKMatrix4& projection) {
        std::lock_guard<std::mutex> guard(_mutex);
        _projection = projection;
    }

    // Stores the matrix and hands it on outside the lock; one hand-on at a time, so that
    // connectors end with the newest matrix.
    void distribute(const GLKMatrix4& projection) {
        std::lock_guard<std::mutex> distributing(_distributionMutex);
        std::vector<std::shared_ptr<ImageTrackerObserverConnector>> image;
        std::vector<std::shared_ptr<ObjectTrackerObserverConnector>> object;
        std::vector<std::shared_ptr<InstantTrackerObserverConnector>> instant;
        {
            std::lock_guard<std::mutex> guard(_mutex);
            _projection = projection;
            collect(imageConnectors, image);
            collect(objectConnectors, object);
            collect(instantConnectors, instant);
        }
        for (const auto& connector : image) {
            connector->setProjectionMatrix(projection);
        }
        for (const auto& connector : object) {
            connector->setProjectionMatrix(projection);
        }
        for (const auto& connector : instant) {
            connector->setProjectionMatrix(projection);
        }
    }

    std::vector<Entry<ImageTrackerObserverConnector>> imageConnectors;
    std::vector<Entry<ObjectTrackerObserverConnector>> objectConnectors;
    std::vector<Entry<InstantTrackerObserverConnector>> instantConnectors;

private:
    template <typename Connector>
    static void collect(const std::vector<Entry<Connector>>& entries, std::vector<std::shared_ptr<Connector>>& live) {
        for (const auto& entry : entries) {
            if (auto connector = entry.connector.lock()) {
                live.push_back(std::move(connector));
            }
        }
    }

    mutable std::mutex _mutex;
    std::mutex _distributionMutex;
    GLKMatrix4 _projection{};
};

namespace {

constexpr char kInvalidatedManager[] = "The tracker manager's SDK is gone";

ovrix::sdk::Error usageError(const std::string& message) {
    return ovrix::sdk::Error(static_cast<int>(ovrix::ios::kPublicAPIUsageInvalidArgument),
                             ovrix::ios::kPublicAPIUsageErrorDomain, message, nullptr, true);
}

void logRefusal(const char* what, const ovrix::sdk::Error& error) {
    NSLog("Unable to create %s. Error: %s", what, error.getFormattedDescription().c_str());
}

}  // namespace

OXTrackerManager::OXTrackerManager(ovrix::sdk::TrackerManager* underlyingTrackerManager)
    : _underlyingTrackerManager(underlyingTrackerManager), _connectors(std::make_shared<Connectors>()) {}

OXTrackerManager::~OXTrackerManager() = default;

ovrix::sdk::TrackerManager* OXTrackerManager::underlying(const char* what) const {
    ovrix::sdk::TrackerManager* manager = _underlyingTrackerManager.load();
    if (manager == nullptr) {
        NSLog("Unable to %s: %s.", what, kInvalidatedManager);
    }
    return manager;
}

std::shared_ptr<OXTargetCollectionResource> OXTrackerManager::createTargetCollectionResourceFromURL(
    const std::shared_ptr<NSURL>& url) {
    return createTargetCollectionResourceFromURL(url, nullptr);
}

std::shared_ptr<OXTargetCollectionResource> OXTrackerManager::createTargetCollectionResourceFromURL(
    const std::shared_ptr<NSURL>& url, Completion completion) {
    ovrix::sdk::TrackerManager* manager = underlying("create target collection resource");
    if (manager == nullptr || !url) {
        return nullptr;
    }
    auto resource = manager->createTargetCollectionResource(url->absoluteString()).value;
    if (!completion) {
        return std::make_shared<OXTargetCollectionResource>(std::move(resource));
    }
    return std::make_shared<OXTargetCollectionResource>(std::move(resource), std::move(completion));
}

std::shared_ptr<OXCloudRecognitionService> OXTrackerManager::createCloudRecognitionService(
    const std::string& clientToken, const std::string& groupId, const std::string& targetCollectionId,
    Completion completion) {
    ovrix::sdk::TrackerManager* manager = underlying("create cloud recognition service");
    if (manager == nullptr) {
        return nullptr;
    }
    auto service = manager->createCloudRecognitionService(clientToken, groupId, targetCollectionId, nullptr).value;
    return OXCloudRecognitionService::initWithUnderlyingCloudRecognitionService(std::move(service), std::move(completion));
}

std::shared_ptr<OXCloudRecognitionService> OXTrackerManager::createCloudRecognitionService(
    const std::string& clientToken, const std::string& targetCollectionId, Completion completion) {
    return createCloudRecognitionService(clientToken, "", targetCollectionId, std::move(completion));
}

std::shared_ptr<OXCloudRecognitionService> OXTrackerManager::createCloudRecognitionService(
    const std::string& clientToken, const std::string& groupId, const std::string& targetCollectionId,
    ConfigurationBlock<OXCloudRecognitionServiceConfiguration> configuration, Completion completion) {
    ovrix::sdk::TrackerManager* manager = underlying("create cloud recognition service");
    if (manager == nullptr) {
        return nullptr;
    }
    auto object = std::make_shared<OXCloudRecognitionServiceConfiguration>();
    if (configuration) {
        configuration(*object);
    }
    // After the app's block: the app's own server wins over a region chosen there.
    if (const std::shared_ptr<NSURL> baseURL = customCloudRecognitionServerBaseURLInternal()) {
        object->setCloudRecognitionServerURL(baseURL->absoluteString());
    }
    auto service = manager
                       ->createCloudRecognitionService(
                           clientToken, groupId, targetCollectionId,
                           [object](ovrix::sdk::CloudRecognitionServiceConfiguration& core) {
                               object->applyToUnderlyingCloudRecognitionServiceConfiguration(core);
                           })
                       .value;
    return OXCloudRecognitionService::initWithUnderlyingCloudRecognitionService(std::move(service), std::move(completion));
}

std::shared_ptr<OXCloudRecognitionService> OXTrackerManager::createCloudRecognitionService(
    const std::string& clientToken, const std::string& targetCollectionId,
    ConfigurationBlock<OXCloudRecognitionServiceConfiguration> configuration, Completion completion) {
    return createCloudRecognitionService(clientToken, "", targetCollectionId, std::move(configuration),
                                         std::move(completion));
}

namespace {

// The steps every tracker shares once the SDK answered: nil and a log line for a refusal,
// otherwise the tracker object made by `make`, linked to its connector.
template <typename CoreTracker, typename Make>
auto wrapTracker(const char* what, ovrix::sdk::CallValue<std::shared_ptr<CoreTracker>> created, Make&& make)
    -> decltype(make(created.value)) {
    if (!created.status.success || !created.value) {
        logRefusal(what, created.status.success ? usageError("The tracker manager made no tracker.") : created.status.error);
        return nullptr;
    }
    return make(created.value);
}

}  // namespace

std::shared_ptr<OXImageTracker> OXTrackerManager::createImageTrackerFromTargetCollectionResource(
    const std::shared_ptr<OXTargetCollectionResource>& resource, std::weak_ptr<OXImageTrackerDelegate> delegate,
    ConfigurationBlock<OXImageTrackerConfiguration> configuration) {
    ovrix::sdk::TrackerManager* manager = underlying("create image tracker");
    if (manager == nullptr) {
        return nullptr;
    }
    if (!resource) {
        logRefusal("image tracker", usageError("A target collection resource is required."));
        return nullptr;
    }
    auto object = std::make_shared<OXImageTrackerConfiguration>();
    if (configuration) {
        configuration(*object);
    }
    auto connector = std::make_shared<ImageTrackerObserverConnector>(std::move(delegate));
    auto created = manager->createImageTracker(resource->underlyingTargetCollectionResource(), connector,
                                               [&object](ovrix::sdk::ImageTrackerConfiguration& core) {
                                                   object->applyToUnderlyingImageTrackerConfiguration(core);
                                               });
    return wrapTracker("image tracker", std::move(created), [&](const std::shared_ptr<ovrix::sdk::ImageTracker>& core) {
        auto tracker = std::make_shared<OXImageTracker>(core, resource, connector, object);
        connector->setImageTracker(tracker);
        _connectors->add(_connectors->imageConnectors, core.get(), connector);
        tracker->setDeallocHandlerForDeprecatedAPIs([connectors = _connectors, key = core.get()] {
            connectors->remove(connectors->imageConnectors, key);
        });
        return tracker;
    });
}

std::shared_ptr<OXImageTracker> OXTrackerManager::createImageTrackerFromCloudRecognitionService(
    const std::shared_ptr<OXCloudRecognitionService>& service, std::weak_ptr<OXImageTrackerDelegate> delegate,
    ConfigurationBlock<OXImageTrackerConfiguration> configuration) {
    ovrix::sdk::TrackerManager* manager = underlying("create image tracker");
    if (manager == nullptr) {
        return nullptr;
    }
    if (!service) {
        logRefusal("image tracker", usageError("A cloud recognition service is required."));
        return nullptr;
    }
    auto object = std::make_shared<OXImageTrackerConfiguration>();
    if (configuration) {
        configuration(*object);
    }
    auto connector = std::make_shared<ImageTrackerObserverConnector>(std::move(delegate));
    auto created = manager->createImageTracker(service->underlyingCloudRecognitionService(), connector,
                                               [&object](ovrix::sdk::ImageTrackerConfiguration& core) {
                                                   object->applyToUnderlyingImageTrackerConfiguration(core);
                                               });
    return wrapTracker("image tracker", std::move(created), [&](const std::shared_ptr<ovrix::sdk::ImageTracker>& core) {
        auto tracker = std::make_shared<OXImageTracker>(core, service, connector, object);
        connector->setImageTracker(tracker);
        _connectors->add(_connectors->imageConnectors, core.get(), connector);
        tracker->setDeallocHandlerForDeprecatedAPIs([connectors = _connectors, key = core.get()] {
            connectors->remove(connectors->imageConnectors, key);
        });
        return tracker;
    });
}

std::shared_ptr<OXObjectTracker> OXTrackerManager::createObjectTrackerFromTargetCollectionResource(
    const std::shared_ptr<OXTargetCollectionResource>& resource, std::weak_ptr<OXObjectTrackerDelegate> delegate,
    ConfigurationBlock<OXObjectTrackerConfiguration> configuration) {
    ovrix::sdk::TrackerManager* manager = underlying("create object tracker");
    if (manager == nullptr) {
        return nullptr;
    }
    if (!resource) {
        logRefusal("object tracker", usageError("A target collection resource is required."));
        return nullptr;
    }
    auto object = std::make_shared<OXObjectTrackerConfiguration>();
    if (configuration) {
        configuration(*object);
    }
    auto connector = std::make_shared<ObjectTrackerObserverConnector>(std::move(delegate));
    auto created = manager->createObjectTracker(resource->underlyingTargetCollectionResource(), connector,
                                                [&object](ovrix::sdk::ObjectTrackerConfiguration& core) {
                                                    object->applyToUnderlyingObjectTrackerConfiguration(core);
                                                });
    return wrapTracker("object tracker", std::move(created), [&](const std::shared_ptr<ovrix::sdk::ObjectTracker>& core) {
        auto tracker = std::make_shared<OXObjectTracker>(core, resource, connector, object);
        connector->setObjectTracker(tracker);
        _connectors->add(_connectors->objectConnectors, core.get(), connector);
        tracker->setDeallocHandlerForDeprecatedAPIs([connectors = _connectors, key = core.get()] {
            connectors->remove(connectors->objectConnectors, key);
        });
        return tracker;
    });
}

std::shared_ptr<OXInstantTracker> OXTrackerManager::createInstantTracker(
    std::weak_ptr<OXInstantTrackerDelegate> delegate, ConfigurationBlock<OXInstantTrackerConfiguration> configuration) {
    ovrix::sdk::TrackerManager* manager = underlying("create instant tracker");
    if (manager == nullptr) {
        return nullptr;
    }
    auto object = std::make_shared<OXInstantTrackerConfiguration>();
    if (configuration) {
        configuration(*object);
    }
    auto connector = std::make_shared<InstantTrackerObserverConnector>(std::move(delegate));
    auto created = manager->createInstantTracker(connector, [&object](ovrix::sdk::InstantTrackerConfiguration& core) {
        object->applyToUnderlyingInstantTrackerConfiguration(core);
    });
    return wrapTracker("instant tracker", std::move(created), [&](const std::shared_ptr<ovrix::sdk::InstantTracker>& core) {
        auto tracker = std::make_shared<OXInstantTracker>(core, connector, object);
        connector->setInstantTracker(tracker);
        _connectors->add(_connectors->instantConnectors, core.get(), connector);
        tracker->setDeallocHandlerForDeprecatedAPIs([connectors = _connectors, key = core.get()] {
            connectors->remove(connectors->instantConnectors, key);
        });
        return tracker;
    });
}

bool OXTrackerManager::isPlatformAssistedTrackingSupported() const {
    return ARWorldTrackingConfiguration::isSupported();
}

bool OXTrackerManager::setCustomTrackerConfiguration(const std::string& configuration) {
    ovrix::sdk::TrackerManager* manager = underlying("set custom tracker configuration");
    if (manager == nullptr) {
        return false;
    }
    const ovrix::sdk::CallStatus status = manager->setCustomTrackerConfiguration(configuration);
    if (!status.success) {
        NSLog("Unable to set custom tracker configuration. Error: %s", status.error.getFormattedDescription().c_str());
        return false;
    }
    return true;
}

GLKMatrix4 OXTrackerManager::projectionMatrix() const {
    return _connectors->projection();
}

void OXTrackerManager::setProjectionMatrix(GLKMatrix4 projectionMatrix) {
    _connectors->setProjection(projectionMatrix);
}

void OXTrackerManager::setCustomCloudRecognitionServerBaseURL(const std::shared_ptr<NSURL>& url) {
    std::shared_ptr<NSURL> kept;
    if (url) {
        std::string scheme = url->scheme().value_or(std::string());
        std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (scheme == "https") {
            kept = url;
        } else {
            // Without the URL: it may carry credentials.
            NSLog("Warning: the custom cloud recognition server base URL is not an https URL and is ignored.");
        }
    }
    std::lock_guard<std::mutex> guard(_baseURLMutex);
    _customCloudRecognitionServerBaseURLInternal = std::move(kept);
}

std::shared_ptr<NSURL> OXTrackerManager::customCloudRecognitionServerBaseURLInternal() const {
    std::lock_guard<std::mutex> guard(_baseURLMutex);
    return _customCloudRecognitionServerBaseURLInternal;
}

void OXTrackerManager::setTargetProjectionMatrix(GLKMatrix4 projectionMatrix) {
    _connectors->distribute(projectionMatrix);
}

void OXTrackerManager::invalidateUnderlyingTrackerManager() {
    _underlyingTrackerManager.store(nullptr);
}
