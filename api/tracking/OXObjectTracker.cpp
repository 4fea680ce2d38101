/*
 * Forwards each of the app's object-tracker calls to the SDK's tracker through
 * ovrix::compat::message. Only the extended-target names need translating, from an NSArray into a
 * set of strings. The resource, configuration and connector are held only so they live as long as
 * this object; nothing here reads them.
 */
#include "api/tracking/OXObjectTracker.h"

#include "api/tracking/NSArray_CppSetConversion.h"
#include "api/tracking/OXObjectTrackerConfiguration.h"
#include "api/tracking/OXTargetCollectionResource.h"
#include "api/tracking/ObjectTrackerObserverConnector.h"
#include "platform/compat/foundation/message.h"
#include "sdk/tracking/ObjectTracker.h"

#include <set>
#include <string>
#include <utility>

using ovrix::sdk::ObjectTracker;

OXObjectTracker::OXObjectTracker(std::shared_ptr<ObjectTracker> underlyingObjectTracker,
                                 std::shared_ptr<OXTargetCollectionResource> targetCollectionResource,
                                 std::shared_ptr<ovrix::ios::ObjectTrackerObserverConnector> delegateConnector,
                                 std::shared_ptr<OXObjectTrackerConfiguration> configuration)
    : _targetCollectionResource(std::move(targetCollectionResource)),
      _internalConfiguration(std::move(configuration)),
      _underlyingObjectTracker(std::move(underlyingObjectTracker)),
      _observerConnector(std::move(delegateConnector)) {}

OXObjectTracker::~OXObjectTracker() {
    // Members are destroyed in reverse declaration order after this body: the connector, then the
    // SDK's tracker, then the handler, configuration and resource.
    if (_deallocNotificationHandler) {
        _deallocNotificationHandler();
    }
}

bool OXObjectTracker::enabled() const {
    return ovrix::compat::message(_underlyingObjectTracker, [](const ObjectTracker& tracker) { return tracker.isEnabled(); });
}

void OXObjectTracker::setEnabled(bool enabled) {
    ovrix::compat::message(_underlyingObjectTracker, [enabled](ObjectTracker& tracker) { tracker.setEnabled(enabled); });
}

void OXObjectTracker::setExtendedTargets(const std::optional<NSArray>& extendedTargets) {
    // A nil array becomes an empty set that is still sent to the tracker, rather than skipping the
    // call.
    const std::set<std::string> names =
        extendedTargets ? NSArray_CppSetConversion::toCppStringSet(*extendedTargets) : std::set<std::string>();
    ovrix::compat::message(_underlyingObjectTracker, [&names](ObjectTracker& tracker) { tracker.setExtendedTargets(names); });
}

void OXObjectTracker::stopExtendedTracking() {
    ovrix::compat::message(_underlyingObjectTracker, [](ObjectTracker& tracker) { tracker.stopExtendedTracking(); });
}

bool OXObjectTracker::isExtendedTrackingActive() const {
    // Unlike enabled, this calls the tracker through a non-const reference, even though the method
    // itself is const.
    return ovrix::compat::message(_underlyingObjectTracker,
                                  [](ObjectTracker& tracker) { return tracker.isExtendedTrackingActive(); });
}

void OXObjectTracker::setDeallocHandlerForDeprecatedAPIs(std::function<void()> handler) {
    // Replacing the handler drops the previous one without running it; only the handler set last
    // runs in the destructor.
    _deallocNotificationHandler = std::move(handler);
}
