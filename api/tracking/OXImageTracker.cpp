/*
 * Forwards each of the app's calls to the SDK tracker through ovrix::compat::message with a small
 * lambda, and returns the lambda's result where there is one. The two constructors differ only in
 * the source they keep; the other source pointer stays null. The members keep the source,
 * configuration and connector alive for as long as this object exists. The destructor runs the
 * optional deallocation handler.
 */
#include "api/tracking/OXImageTracker.h"

#include "api/tracking/ImageTrackerObserverConnector.h"
#include "api/tracking/NSArray_CppSetConversion.h"
#include "api/tracking/OXCloudRecognitionService.h"
#include "api/tracking/OXImageTrackerConfiguration.h"
#include "api/tracking/OXTargetCollectionResource.h"
#include "platform/compat/foundation/message.h"
#include "sdk/tracking/ImageTracker.h"

#include <set>
#include <string>
#include <utility>

using ovrix::sdk::ImageTracker;

// Only the target collection resource is stored here; _cloudRecognitionService stays empty.
OXImageTracker::OXImageTracker(std::shared_ptr<ImageTracker> underlyingImageTracker,
                               std::shared_ptr<OXTargetCollectionResource> targetCollectionResource,
                               std::shared_ptr<ovrix::ios::ImageTrackerObserverConnector> delegateConnector,
                               std::shared_ptr<OXImageTrackerConfiguration> configuration)
    : _targetCollectionResource(std::move(targetCollectionResource)),
      _internalConfiguration(std::move(configuration)),
      _underlyingImageTracker(std::move(underlyingImageTracker)),
      _observerConnector(std::move(delegateConnector)) {}

// Only the cloud recognition service is stored here; _targetCollectionResource stays empty.
OXImageTracker::OXImageTracker(std::shared_ptr<ImageTracker> underlyingImageTracker,
                               std::shared_ptr<OXCloudRecognitionService> cloudRecognitionService,
                               std::shared_ptr<ovrix::ios::ImageTrackerObserverConnector> delegateConnector,
                               std::shared_ptr<OXImageTrackerConfiguration> configuration)
    : _cloudRecognitionService(std::move(cloudRecognitionService)),
      _internalConfiguration(std::move(configuration)),
      _underlyingImageTracker(std::move(underlyingImageTracker)),
      _observerConnector(std::move(delegateConnector)) {}

OXImageTracker::~OXImageTracker() {
    // The handler runs in the destructor body, before any member is destroyed, so the SDK tracker
    // and the connector are still alive while it runs. An empty function is skipped.
    if (_deallocNotificationHandler) {
        _deallocNotificationHandler();
    }
}

bool OXImageTracker::enabled() const {
    return ovrix::compat::message(_underlyingImageTracker, [](const ImageTracker& tracker) { return tracker.isEnabled(); });
}

void OXImageTracker::setEnabled(bool enabled) {
    ovrix::compat::message(_underlyingImageTracker, [enabled](ImageTracker& tracker) { tracker.setEnabled(enabled); });
}

void OXImageTracker::setExtendedTargets(const std::optional<NSArray>& extendedTargets) {
    // nil becomes an empty set, the same thing an empty array converts to.
    const std::set<std::string> names =
        extendedTargets ? NSArray_CppSetConversion::toCppStringSet(*extendedTargets) : std::set<std::string>();
    ovrix::compat::message(_underlyingImageTracker, [&names](ImageTracker& tracker) { tracker.setExtendedTargets(names); });
}

void OXImageTracker::stopExtendedTracking() {
    ovrix::compat::message(_underlyingImageTracker, [](ImageTracker& tracker) { tracker.stopExtendedTracking(); });
}

bool OXImageTracker::isExtendedTrackingActive() const {
    return ovrix::compat::message(_underlyingImageTracker,
                                  [](ImageTracker& tracker) { return tracker.isExtendedTrackingActive(); });
}

void OXImageTracker::setDistanceChangedThreshold(unsigned int distanceChangedThreshold) {
    ovrix::compat::message(_underlyingImageTracker, [distanceChangedThreshold](ImageTracker& tracker) {
        tracker.setDistanceChangedThreshold(distanceChangedThreshold);
    });
}

void OXImageTracker::setDeallocHandlerForDeprecatedAPIs(std::function<void()> handler) {
    // Replaces any earlier handler rather than adding to it; only the last one set runs.
    _deallocNotificationHandler = std::move(handler);
}
