/*
 * Makes the app's target collection resources, cloud recognition services and trackers through the
 * SDK's tracker manager. Each call reaches that manager through an Underlying pass, which yields
 * nothing, with a log line, once the gate is closed or the pointer cleared. Each tracker gets an
 * observer connector. adopt links the connector to the new tracker object and enters it in the
 * shared Connectors registry, keyed by the SDK tracker's address; the tracker's dealloc handler
 * removes that entry. Projection matrices go into the registry: setProjectionMatrix only stores,
 * while setTargetProjectionMatrix stores and hands the matrix to every live connector. A custom
 * cloud server base URL, checked when set, overrides the server URL in cloud services made with a
 * configuration block.
 */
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
#include "common/network/CloudRecognitionServerBaseUrl.h"
#include "platform/compat/arkit/ARConfiguration.h"
#include "platform/compat/foundation/NSLog.h"
#include "platform/compat/foundation/NSURL.h"
#include "sdk/runtime/support/CallGate.h"
#include "sdk/tracking/cloud/CloudRecognitionServiceConfiguration.h"
#include "sdk/tracking/ImageTracker.h"
#include "sdk/tracking/ImageTrackerConfiguration.h"
#include "sdk/tracking/InstantTracker.h"
#include "sdk/tracking/InstantTrackerConfiguration.h"
#include "sdk/tracking/ObjectTracker.h"
#include "sdk/tracking/ObjectTrackerConfiguration.h"
#include "sdk/tracking/TrackerManager.h"

#include <algorithm>
#include <type_traits>
#include <utility>
#include <vector>

using ovrix::ios::ImageTrackerObserverConnector;
using ovrix::ios::InstantTrackerObserverConnector;
using ovrix::ios::ObjectTrackerObserverConnector;

// The live connectors by their SDK tracker, in creation order, and the projection they were
// last given. Entries hold their connectors weakly: the tracker objects own them.
class OXTrackerManager::Connectors {
public:
    // tracker is the SDK tracker's address, used here only as a key and never dereferenced. The
    // connector is held weakly, so the registry does not keep it alive.
    template <typename Connector>
    struct Entry {
        const void* tracker;
        std::weak_ptr<Connector> connector;
    };

    // Enters the connector and gives it the current projection, under the lock so that no
    // projection that comes meanwhile is missed.
    template <typename Connector>
    void add(const void* tracker, const std::shared_ptr<Connector>& connector) {
        std::lock_guard<std::mutex> guard(_mutex);
        std::vector<Entry<Connector>>& list = entries<Connector>();
        // A tracker already entered keeps its first connector, but the new connector still gets
        // the projection.
        if (std::none_of(list.begin(), list.end(), [tracker](const auto& entry) { return entry.tracker == tracker; })) {
            list.push_back({tracker, connector});
        }
        // Called with _mutex held, so the connector's setProjectionMatrix must not call back into
        // this registry's locking methods.
        connector->setProjectionMatrix(_projection);
    }

    template <typename Connector>
    void remove(const void* tracker) {
        std::lock_guard<std::mutex> guard(_mutex);
        std::vector<Entry<Connector>>& list = entries<Connector>();
        // Drops every entry with that key; an unknown key changes nothing.
        list.erase(std::remove_if(list.begin(), list.end(),
                                  [tracker](const auto& entry) { return entry.tracker == tracker; }),
                   list.end());
    }

    GLKMatrix4 projection() const {
        std::lock_guard<std::mutex> guard(_mutex);
        return _projection;
    }

    // Stores only: live connectors keep their matrix until the next distribute, and trackers
    // entered later get this one.
    void setProjection(const GLKMatrix4& projection) {
        std::lock_guard<std::mutex> guard(_mutex);
        _projection = projection;
    }

    // Stores the matrix and hands it on outside the lock; one hand-on at a time, so that
    // connectors end with the newest matrix.
    void distribute(const GLKMatrix4& projection) {
        // Serialises distributions; two calls handing on outside _mutex could otherwise cross and
        // leave connectors with the older matrix.
        std::lock_guard<std::mutex> distributing(_distributionMutex);
        std::vector<std::shared_ptr<ImageTrackerObserverConnector>> image;
        std::vector<std::shared_ptr<ObjectTrackerObserverConnector>> object;
        std::vector<std::shared_ptr<InstantTrackerObserverConnector>> instant;
        {
            std::lock_guard<std::mutex> guard(_mutex);
            _projection = projection;
            // Strong references are taken under the lock, so connectors stay alive while they are
            // called. Expired entries are skipped but stay in the lists until remove.
            collect(imageConnectors, image);
            collect(objectConnectors, object);
            collect(instantConnectors, instant);
        }
        // Called outside _mutex, so these calls do not block add or remove. Image connectors come
        // first, then object connectors, then instant connectors.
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

private:
    // The list of the connector's kind; under _mutex.
    template <typename Connector>
    std::vector<Entry<Connector>>& entries() {
        // Chosen at compile time; any Connector that is neither image nor object falls to the
        // instant list.
        if constexpr (std::is_same_v<Connector, ImageTrackerObserverConnector>) {
            return imageConnectors;
        } else if constexpr (std::is_same_v<Connector, ObjectTrackerObserverConnector>) {
            return objectConnectors;
        } else {
            return instantConnectors;
        }
    }

    std::vector<Entry<ImageTrackerObserverConnector>> imageConnectors;
    std::vector<Entry<ObjectTrackerObserverConnector>> objectConnectors;
    std::vector<Entry<InstantTrackerObserverConnector>> instantConnectors;

    template <typename Connector>
    static void collect(const std::vector<Entry<Connector>>& entries, std::vector<std::shared_ptr<Connector>>& live) {
        for (const auto& entry : entries) {
            if (auto connector = entry.connector.lock()) {
                live.push_back(std::move(connector));
            }
        }
    }

    // Guards the three lists and _projection; it is mutable so the const projection() can lock it.
    mutable std::mutex _mutex;
    // Held only by distribute, and always taken before _mutex.
    std::mutex _distributionMutex;
    // Zero until a projection is set, so trackers entered before that get an all-zero matrix.
    GLKMatrix4 _projection{};
};

namespace {

// Logged when a call finds the gate closed or the tracker manager cleared.
constexpr char kInvalidatedManager[] = "The tracker manager's SDK is gone";

// An invalid-argument error of the public API usage domain; here it is used only for logged
// refusals.
ovrix::sdk::Error usageError(const std::string& message) {
    return ovrix::sdk::Error(static_cast<int>(ovrix::ios::kPublicAPIUsageInvalidArgument),
                             ovrix::ios::kPublicAPIUsageErrorDomain, message, nullptr, true);
}

// Only logs; callers return nil on their own.
void logRefusal(const char* what, const ovrix::sdk::Error& error) {
    NSLog("Unable to create %s. Error: %s", what, error.getFormattedDescription().c_str());
}

}  // namespace

// The registry is shared, because the trackers' dealloc handlers hold it and may outlive the
// manager.
OXTrackerManager::OXTrackerManager(ovrix::sdk::TrackerManager* underlyingTrackerManager)
    : _underlyingGate(std::make_unique<ovrix::universal_sdk::CallGate>()),
      _underlyingTrackerManager(underlyingTrackerManager),
      _connectors(std::make_shared<Connectors>()) {}

// Defaulted here, where CallGate is a complete type, so the unique_ptr to it can be destroyed.
OXTrackerManager::~OXTrackerManager() = default;

// A scope object: the gate pass is held until the calling method returns, and the manager pointer
// is read only when the pass was granted.
class OXTrackerManager::Underlying {
public:
    Underlying(const OXTrackerManager& owner, const char* what);
    Underlying(const Underlying&) = delete;
    Underlying& operator=(const Underlying&) = delete;

    // False when the pass was refused or the pointer was already cleared.
    explicit operator bool() const { return _manager != nullptr; }
    ovrix::sdk::TrackerManager* operator->() const { return _manager; }

private:
    // Declared before _manager, so the pass already exists when _manager's initialiser tests it.
    const ovrix::universal_sdk::CallGate::Pass _pass;
    ovrix::sdk::TrackerManager* const _manager;
};

OXTrackerManager::Underlying::Underlying(const OXTrackerManager& owner, const char* what)
    : _pass(*owner._underlyingGate), _manager(_pass ? owner._underlyingTrackerManager.load() : nullptr) {
    // Each refusal names the action, for example "Unable to create image tracker: The tracker
    // manager's SDK is gone."
    if (_manager == nullptr) {
        NSLog("Unable to %s: %s.", what, kInvalidatedManager);
    }
}

// Returned by value even though copies are deleted; the prvalue is elided straight into the
// caller's object.
OXTrackerManager::Underlying OXTrackerManager::underlying(const char* what) const { return Underlying(*this, what); }

std::shared_ptr<OXTargetCollectionResource> OXTrackerManager::createTargetCollectionResourceFromURL(
    const std::shared_ptr<NSURL>& url) {
    // A nil completion makes the other overload use the constructor that starts no load.
    return createTargetCollectionResourceFromURL(url, nullptr);
}

std::shared_ptr<OXTargetCollectionResource> OXTrackerManager::createTargetCollectionResourceFromURL(
    const std::shared_ptr<NSURL>& url, Completion completion) {
    const Underlying manager = underlying("create target collection resource");
    // A nil URL is refused without a log line of its own.
    if (!manager || !url) {
        return nullptr;
    }
    // Only the value is used. When the SDK gives no resource, the object made here has a nil URL
    // and its load answers at once with a usage error.
    auto resource = manager->createTargetCollectionResource(url->absoluteString()).value;
    if (!completion) {
        return std::make_shared<OXTargetCollectionResource>(std::move(resource));
    }
    return std::make_shared<OXTargetCollectionResource>(std::move(resource), std::move(completion));
}

std::shared_ptr<OXCloudRecognitionService> OXTrackerManager::createCloudRecognitionService(
    const std::string& clientToken, const std::string& groupId, const std::string& targetCollectionId,
    Completion completion) {
    const Underlying manager = underlying("create cloud recognition service");
    if (!manager) {
        return nullptr;
    }
    // No configuration callback is passed, so the SDK's defaults apply and a custom base URL has
    // no effect on this path.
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
    const Underlying manager = underlying("create cloud recognition service");
    if (!manager) {
        return nullptr;
    }
    // Captured by value in the SDK's callback, so it lives as long as that callback does.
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

// A new configuration object, handed to the app's block when there is one.
template <typename Configuration>
std::shared_ptr<Configuration> configured(const std::function<void(Configuration&)>& block) {
    // Made even without a block, so every tracker gets defaults, for example an object tracker
    // gets an empty extended-target array and efficiency mode 0.
    auto configuration = std::make_shared<Configuration>();
    if (block) {
        block(*configuration);
    }
    return configuration;
}

// The SDK's side of a tracker's source.
std::shared_ptr<ovrix::sdk::TargetCollectionResource> coreSource(const OXTargetCollectionResource& resource) {
    // These overloads let the templated createImageTracker take either kind of source.
    return resource.underlyingTargetCollectionResource();
}

std::shared_ptr<ovrix::sdk::CloudRecognitionService> coreSource(const OXCloudRecognitionService& service) {
    return service.underlyingCloudRecognitionService();
}

// Chosen by overload on the connector's kind when adopt calls link.
void link(ImageTrackerObserverConnector& connector, const std::shared_ptr<OXImageTracker>& tracker) {
    connector.setImageTracker(tracker);
}

void link(ObjectTrackerObserverConnector& connector, const std::shared_ptr<OXObjectTracker>& tracker) {
    connector.setObjectTracker(tracker);
}

void link(InstantTrackerObserverConnector& connector, const std::shared_ptr<OXInstantTracker>& tracker) {
    connector.setInstantTracker(tracker);
}

}  // namespace

// The steps every tracker shares once the SDK answered: nil and a log line for a refusal;
// otherwise the tracker object made by `make`, linked to its connector, entered among the live
// connectors until it goes.
template <typename Connector, typename CoreTracker, typename Make>
auto OXTrackerManager::adopt(const char* what, ovrix::sdk::CallValue<std::shared_ptr<CoreTracker>> created,
                             const std::shared_ptr<Connector>& connector, Make&& make) -> decltype(make(created.value)) {
    // A call that reports success but gives no tracker is logged with a usage error built here in
    // place of the status's error.
    if (!created.status.success || !created.value) {
        logRefusal(what, created.status.success ? usageError("The tracker manager made no tracker.") : created.status.error);
        return nullptr;
    }
    // make runs only after that check, so the app's tracker object always wraps a non-null SDK
    // tracker.
    auto tracker = make(created.value);
    link(*connector, tracker);
    // The SDK tracker's address is the key, the same key the dealloc handler later removes.
    const void* key = created.value.get();
    _connectors->add(key, connector);
    // The handler holds the registry, not the manager, together with the key, so the removal still
    // works after the manager is gone.
    tracker->setDeallocHandlerForDeprecatedAPIs(
        [connectors = _connectors, key] { connectors->template remove<Connector>(key); });
    return tracker;
}

template <typename Source>
std::shared_ptr<OXImageTracker> OXTrackerManager::createImageTracker(const std::shared_ptr<Source>& source,
                                                                     std::weak_ptr<OXImageTrackerDelegate> delegate,
                                                                     ConfigurationBlock<OXImageTrackerConfiguration> block,
                                                                     const char* missing) {
    const Underlying manager = underlying("create image tracker");
    if (!manager) {
        return nullptr;
    }
    // `missing` is the message for the source kind, for example "A target collection resource is
    // required." from the resource overload.
    if (!source) {
        logRefusal("image tracker", usageError(missing));
        return nullptr;
    }
    // The app's block runs before the SDK is called, so its settings are fixed by the time the SDK
    // applies them.
    auto configuration = configured(block);
    auto connector = std::make_shared<ImageTrackerObserverConnector>(std::move(delegate));
    // The SDK gets the connector as its observer; the configuration reaches the SDK only through
    // the callback, which copies the settings into the SDK's configuration.
    auto created = manager->createImageTracker(coreSource(*source), connector,
                                               [&configuration](ovrix::sdk::ImageTrackerConfiguration& core) {
                                                   configuration->applyToUnderlyingImageTrackerConfiguration(core);
                                               });
    return adopt("image tracker", std::move(created), connector, [&](const std::shared_ptr<ovrix::sdk::ImageTracker>& core) {
        // The tracker object keeps the source, the connector and the configuration object it was
        // made with.
        return std::make_shared<OXImageTracker>(core, source, connector, configuration);
    });
}

std::shared_ptr<OXImageTracker> OXTrackerManager::createImageTrackerFromTargetCollectionResource(
    const std::shared_ptr<OXTargetCollectionResource>& resource, std::weak_ptr<OXImageTrackerDelegate> delegate,
    ConfigurationBlock<OXImageTrackerConfiguration> configuration) {
    return createImageTracker(resource, std::move(delegate), std::move(configuration),
                              "A target collection resource is required.");
}

std::shared_ptr<OXImageTracker> OXTrackerManager::createImageTrackerFromCloudRecognitionService(
    const std::shared_ptr<OXCloudRecognitionService>& service, std::weak_ptr<OXImageTrackerDelegate> delegate,
    ConfigurationBlock<OXImageTrackerConfiguration> configuration) {
    return createImageTracker(service, std::move(delegate), std::move(configuration),
                              "A cloud recognition service is required.");
}

// Follows the same steps as the image path, but accepts only a target collection resource as its
// source.
std::shared_ptr<OXObjectTracker> OXTrackerManager::createObjectTrackerFromTargetCollectionResource(
    const std::shared_ptr<OXTargetCollectionResource>& resource, std::weak_ptr<OXObjectTrackerDelegate> delegate,
    ConfigurationBlock<OXObjectTrackerConfiguration> block) {
    const Underlying manager = underlying("create object tracker");
    if (!manager) {
        return nullptr;
    }
    if (!resource) {
        logRefusal("object tracker", usageError("A target collection resource is required."));
        return nullptr;
    }
    auto configuration = configured(block);
    auto connector = std::make_shared<ObjectTrackerObserverConnector>(std::move(delegate));
    auto created = manager->createObjectTracker(coreSource(*resource), connector,
                                                [&configuration](ovrix::sdk::ObjectTrackerConfiguration& core) {
                                                    configuration->applyToUnderlyingObjectTrackerConfiguration(core);
                                                });
    return adopt("object tracker", std::move(created), connector, [&](const std::shared_ptr<ovrix::sdk::ObjectTracker>& core) {
        return std::make_shared<OXObjectTracker>(core, resource, connector, configuration);
    });
}

// Has no source: an instant tracker takes only a delegate and a configuration.
std::shared_ptr<OXInstantTracker> OXTrackerManager::createInstantTracker(
    std::weak_ptr<OXInstantTrackerDelegate> delegate, ConfigurationBlock<OXInstantTrackerConfiguration> block) {
    const Underlying manager = underlying("create instant tracker");
    if (!manager) {
        return nullptr;
    }
    auto configuration = configured(block);
    auto connector = std::make_shared<InstantTrackerObserverConnector>(std::move(delegate));
    auto created = manager->createInstantTracker(connector, [&configuration](ovrix::sdk::InstantTrackerConfiguration& core) {
        configuration->applyToUnderlyingInstantTrackerConfiguration(core);
    });
    return adopt("instant tracker", std::move(created), connector,
                 [&](const std::shared_ptr<ovrix::sdk::InstantTracker>& core) {
                     return std::make_shared<OXInstantTracker>(core, connector, configuration);
                 });
}

bool OXTrackerManager::isPlatformAssistedTrackingSupported() const {
    // Asks ARWorldTrackingConfiguration alone, without the SDK's tracker manager, so it answers
    // even after invalidation.
    return ARWorldTrackingConfiguration::isSupported();
}

bool OXTrackerManager::setCustomTrackerConfiguration(const std::string& configuration) {
    const Underlying manager = underlying("set custom tracker configuration");
    if (!manager) {
        return false;
    }
    const ovrix::sdk::CallStatus status = manager->setCustomTrackerConfiguration(configuration);
    // The SDK's error is logged, and only a bool reaches the app.
    if (!status.success) {
        NSLog("Unable to set custom tracker configuration. Error: %s", status.error.getFormattedDescription().c_str());
        return false;
    }
    return true;
}

GLKMatrix4 OXTrackerManager::projectionMatrix() const {
    // Read from the registry, so it shows the last matrix from either setter.
    return _connectors->projection();
}

void OXTrackerManager::setProjectionMatrix(GLKMatrix4 projectionMatrix) {
    // Unlike setTargetProjectionMatrix, this does not tell live connectors.
    _connectors->setProjection(projectionMatrix);
}

void OXTrackerManager::setCustomCloudRecognitionServerBaseURL(const std::shared_ptr<NSURL>& url) {
    // A nil or rejected URL clears the stored one rather than keeping the previous value.
    std::shared_ptr<NSURL> kept;
    if (url) {
        // The SDK's own check: a URL kept here is one the SDK's tracker manager uses.
        if (ovrix::common_code::validateCloudRecognitionServerBaseUrl(url->absoluteString())) {
            kept = url;
        } else {
            // Without the URL: it may carry credentials.
            NSLog("Warning: the custom cloud recognition server base URL is not an https URL of a public host "
                  "and is ignored.");
        }
    }
    // Validation runs outside the lock; only the store is guarded.
    std::lock_guard<std::mutex> guard(_baseURLMutex);
    _customCloudRecognitionServerBaseURLInternal = std::move(kept);
}

std::shared_ptr<NSURL> OXTrackerManager::customCloudRecognitionServerBaseURLInternal() const {
    std::lock_guard<std::mutex> guard(_baseURLMutex);
    // Returns a copy of the pointer, so the caller's URL stays alive even if it is replaced
    // meanwhile.
    return _customCloudRecognitionServerBaseURLInternal;
}

void OXTrackerManager::setTargetProjectionMatrix(GLKMatrix4 projectionMatrix) {
    // Stores the matrix and hands it at once to the connector of every live tracker.
    _connectors->distribute(projectionMatrix);
}

void OXTrackerManager::invalidateUnderlyingTrackerManager() {
    // Closing the gate first makes later calls fail at the pass; the atomic store then covers a
    // call that loads the pointer after it.
    _underlyingGate->close();
    _underlyingTrackerManager.store(nullptr);
}
