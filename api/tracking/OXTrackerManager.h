#pragma once

// The app's way to tracking: makes target collection resources, cloud recognition services and
// image, object and instant trackers over the SDK's tracker manager, each tracker with the
// connector that carries its reports to the app's delegate. It keeps the projection matrix every
// tracked target reports and hands each new one to every live connector.
//
// The SDK entry object makes one manager and, before the SDK's tracker manager goes, calls
// invalidateUnderlyingTrackerManager(), which returns once the calls using the SDK's manager on
// other threads have left it: from then on the factories answer nil and
// setCustomTrackerConfiguration NO, each with a log line; nothing reaches a destroyed SDK.
//
// Threads: the factories run on the caller's thread, their configuration blocks within them.
// setTargetProjectionMatrix may come from any thread; the connectors are reached outside the
// manager's lock, one projection after another. A tracker may be let go on any thread.

#include "common/core/CallValue.h"
#include "platform/compat/foundation/NSError.h"
#include "platform/compat/foundation/NSObject.h"
#include "platform/compat/glkit/GLKMatrix4.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

class NSURL;
class OXCloudRecognitionService;
class OXCloudRecognitionServiceConfiguration;
class OXImageTracker;
class OXImageTrackerConfiguration;
class OXImageTrackerDelegate;
class OXInstantTracker;
class OXInstantTrackerConfiguration;
class OXInstantTrackerDelegate;
class OXObjectTracker;
class OXObjectTrackerConfiguration;
class OXObjectTrackerDelegate;
class OXTargetCollectionResource;

namespace ovrix::sdk {
class TrackerManager;
}
namespace ovrix::universal_sdk {
class CallGate;
}

class OXTrackerManager : public virtual NSObject {
public:
    using Completion = std::function<void(bool success, std::optional<NSError> error)>;
    template <typename Configuration>
    using ConfigurationBlock = std::function<void(Configuration& configuration)>;

    // initWithUnderlyingTrackerManager: (category Internal); the SDK object owns the manager.
    explicit OXTrackerManager(ovrix::sdk::TrackerManager* underlyingTrackerManager);
    ~OXTrackerManager() override;

    // A resource over the URL's text, not loaded yet; nil for a nil URL.
    std::shared_ptr<OXTargetCollectionResource> createTargetCollectionResourceFromURL(const std::shared_ptr<NSURL>& url);
    // The same, loading at once and reporting to `completion`.
    std::shared_ptr<OXTargetCollectionResource> createTargetCollectionResourceFromURL(const std::shared_ptr<NSURL>& url,
                                                                                    Completion completion);

    // A service whose initialisation starts at once, reported to `completion`; the SDK's
    // default configuration.
    std::shared_ptr<OXCloudRecognitionService> createCloudRecognitionService(const std::string& clientToken,
                                                                             const std::string& groupId,
                                                                             const std::string& targetCollectionId,
                                                                             Completion completion);
    // The same with the group id "".
    std::shared_ptr<OXCloudRecognitionService> createCloudRecognitionService(const std::string& clientToken,
                                                                             const std::string& targetCollectionId,
                                                                             Completion completion);
    // With a configuration the block sets up; a custom server base URL of the app wins over the
    // block's choice.
    std::shared_ptr<OXCloudRecognitionService> createCloudRecognitionService(
        const std::string& clientToken, const std::string& groupId, const std::string& targetCollectionId,
        ConfigurationBlock<OXCloudRecognitionServiceConfiguration> configuration, Completion completion);
    std::shared_ptr<OXCloudRecognitionService> createCloudRecognitionService(
        const std::string& clientToken, const std::string& targetCollectionId,
        ConfigurationBlock<OXCloudRecognitionServiceConfiguration> configuration, Completion completion);

    // Trackers: nil, with a log line "Unable to create ... tracker. Error: <the error>", when the
    // SDK refuses or the resource or service is nil. A nil configuration block keeps the
    // defaults.
    std::shared_ptr<OXImageTracker> createImageTrackerFromTargetCollectionResource(
        const std::shared_ptr<OXTargetCollectionResource>& resource, std::weak_ptr<OXImageTrackerDelegate> delegate,
        ConfigurationBlock<OXImageTrackerConfiguration> configuration);
    std::shared_ptr<OXImageTracker> createImageTrackerFromCloudRecognitionService(
        const std::shared_ptr<OXCloudRecognitionService>& service, std::weak_ptr<OXImageTrackerDelegate> delegate,
        ConfigurationBlock<OXImageTrackerConfiguration> configuration);
    std::shared_ptr<OXObjectTracker> createObjectTrackerFromTargetCollectionResource(
        const std::shared_ptr<OXTargetCollectionResource>& resource, std::weak_ptr<OXObjectTrackerDelegate> delegate,
        ConfigurationBlock<OXObjectTrackerConfiguration> configuration = nullptr);
    std::shared_ptr<OXInstantTracker> createInstantTracker(std::weak_ptr<OXInstantTrackerDelegate> delegate,
                                                           ConfigurationBlock<OXInstantTrackerConfiguration> configuration);

    // What ARKit answers for world tracking; nothing else is consulted.
    bool isPlatformAssistedTrackingSupported() const;
    // The text of a tracker configuration file (JSON); NO, with a log line, when the SDK refuses
    // it.
    bool setCustomTrackerConfiguration(const std::string& configuration);

    // The matrix the connectors were last given (zeros until the first).
    GLKMatrix4 projectionMatrix() const;
    // Only stores the matrix.
    void setProjectionMatrix(GLKMatrix4 projectionMatrix);

    // Category Internal.
    // The base URL of the app's own cloud recognition server; kept only when the SDK would use it
    // (an https URL of a public host, validateCloudRecognitionServerBaseUrl), else a warning
    // without the URL and nothing kept. Nil clears it.
    void setCustomCloudRecognitionServerBaseURL(const std::shared_ptr<NSURL>& url);
    std::shared_ptr<NSURL> customCloudRecognitionServerBaseURLInternal() const;
    // Stores the matrix and gives it to every live connector: image, then object, then instant.
    void setTargetProjectionMatrix(GLKMatrix4 projectionMatrix);
    // The SDK's tracker manager is about to go: waits for the calls into it on other threads.
    void invalidateUnderlyingTrackerManager();
    // Null once invalidated.
    ovrix::sdk::TrackerManager* underlyingTrackerManager() const { return _underlyingTrackerManager.load(); }

private:
    class Connectors;

    // The SDK's manager for the length of one call, admitted through the gate, so that its
    // withdrawal on another thread waits for the call; null (logged) once invalidated.
    class Underlying;

    Underlying underlying(const char* what) const;
    template <typename Source>
    std::shared_ptr<OXImageTracker> createImageTracker(const std::shared_ptr<Source>& source,
                                                       std::weak_ptr<OXImageTrackerDelegate> delegate,
                                                       ConfigurationBlock<OXImageTrackerConfiguration> block,
                                                       const char* missing);
    template <typename Connector, typename CoreTracker, typename Make>
    auto adopt(const char* what, ovrix::sdk::CallValue<std::shared_ptr<CoreTracker>> created,
               const std::shared_ptr<Connector>& connector, Make&& make) -> decltype(make(created.value));

    // Every use of the SDK's manager passes it; invalidateUnderlyingTrackerManager closes it. The
    // SDK's own type, so it is held by pointer and stays out of this header.
    const std::unique_ptr<ovrix::universal_sdk::CallGate> _underlyingGate;
    // Written once to null by invalidateUnderlyingTrackerManager, after the gate is closed; read
    // inside the gate.
    std::atomic<ovrix::sdk::TrackerManager*> _underlyingTrackerManager;
    mutable std::mutex _baseURLMutex;
    std::shared_ptr<NSURL> _customCloudRecognitionServerBaseURLInternal;  // guarded by _baseURLMutex
    // Shared with the trackers' deallocation handlers.
    const std::shared_ptr<Connectors> _connectors;
};
