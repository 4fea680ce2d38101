/*
 * Implements the SDK observer callbacks for object trackers. Each target report goes through
 * _targets before any delegate message: recognize makes the OXObjectTarget, track updates its
 * model-view, and lose hands it back. Loading outcomes and quality changes go straight to the
 * delegate without touching the map. Every message is sent through compat::message on the weak
 * delegate. The tracker it names is read under _trackerMutex at that moment.
 */
#include "api/tracking/ObjectTrackerObserverConnector.h"

#include "api/tracking/ImageTrackerObserverConnector.h"
#include "api/tracking/OXObjectTarget.h"
#include "api/tracking/OXObjectTrackerDelegate.h"
#include "platform/compat/foundation/NSLog.h"
#include "platform/compat/foundation/message.h"
#include "platform/ios/TypeConverter.h"
#include "sdk/tracking/ObjectTarget.h"

#include <utility>

namespace ovrix::ios {

namespace {

// Logged by both trackedTarget and lostTarget when the map has no entry for the SDK target.
constexpr char kUnmatchedObjectTarget[] = "Unable to match cpp object target to objc object target";

// A function-local static, so the rotation is built once, on the first call, rather than at static
// initialisation.
const ovrix::sdk::Matrix4& objectTargetConversion() {
    static const ovrix::sdk::Matrix4 conversion = ovrix::sdk::Matrix4().rotateY(180.0f);
    return conversion;
}

}  // namespace

ObjectTrackerObserverConnector::ObjectTrackerObserverConnector(std::weak_ptr<OXObjectTrackerDelegate> delegate)
    : _delegate(std::move(delegate)) {}

void ObjectTrackerObserverConnector::finishedLoadingTargets() {
    // The tracker is looked up when the message runs. If the OXObjectTracker has been released,
    // get() passes null as the tracker.
    compat::message(_delegate, [this](OXObjectTrackerDelegate& delegate) {
        if (delegate.respondsToSelector("objectTrackerDidLoadTargets:")) {
            delegate.objectTrackerDidLoadTargets(objectTracker().get());
        }
    });
}

void ObjectTrackerObserverConnector::failedLoadingTargets(const ovrix::sdk::Error& error) {
    // The SDK error is converted to a native error only when the delegate implements this optional
    // method.
    compat::message(_delegate, [this, &error](OXObjectTrackerDelegate& delegate) {
        if (delegate.respondsToSelector("objectTracker:didFailToLoadTargets:")) {
            delegate.objectTracker(objectTracker().get(), apple::TypeConverter::convertToNativeError(error));
        }
    });
}

void ObjectTrackerObserverConnector::recognizedTarget(ovrix::sdk::ObjectTarget& target) {
    // The pose is computed before the map is reached, so the factory below only copies it.
    const ovrix::sdk::Matrix4 pose = convertTargetMatrix(target);
    const std::shared_ptr<OXObjectTarget> object =
        _targets
            .recognize(target,
                       [&target, &pose](const float* projection) {
                           const ovrix::sdk::Scale3D<float> scale = target.getTargetScale();
                           return std::make_shared<OXObjectTarget>(target.getName(), scale.x, scale.y, scale.z,
                                                                   projection, pose.get(), nullptr);
                       })
            .first;
    // Unlike the loading and quality messages, this one is sent without a respondsToSelector
    // check, as are the track and lose messages.
    compat::message(_delegate, [this, &object](OXObjectTrackerDelegate& delegate) {
        delegate.objectTrackerDidRecognizeObject(objectTracker().get(), object);
    });
}

void ObjectTrackerObserverConnector::trackedTarget(ovrix::sdk::ObjectTarget& target) {
    const ovrix::sdk::Matrix4 pose = convertTargetMatrix(target);
    // The lambda updates the mapped object's model-view in place. A null result means this SDK
    // target was never recognized.
    const std::shared_ptr<OXObjectTarget> object =
        _targets.track(target, [&pose](OXObjectTarget& mapped) { mapped.setModelView(pose.get()); });
    if (!object) {
        NSLog("%s", kUnmatchedObjectTarget);
        return;
    }
    compat::message(_delegate, [this, &object](OXObjectTrackerDelegate& delegate) {
        delegate.objectTrackerDidTrackObject(objectTracker().get(), object);
    });
}

void ObjectTrackerObserverConnector::lostTarget(ovrix::sdk::ObjectTarget& target) {
    // The loss returns the mapped object, so the delegate is still told which OXObjectTarget was
    // lost.
    const std::shared_ptr<OXObjectTarget> object = _targets.lose(target);
    if (!object) {
        NSLog("%s", kUnmatchedObjectTarget);
        return;
    }
    compat::message(_delegate, [this, &object](OXObjectTrackerDelegate& delegate) {
        delegate.objectTrackerDidLoseObject(objectTracker().get(), object);
    });
}

void ObjectTrackerObserverConnector::updatedExtendedTrackingQuality(ovrix::sdk::ObjectTarget& target,
                                                                    ovrix::sdk::ExtendedTrackingQuality previous,
                                                                    ovrix::sdk::ExtendedTrackingQuality current) {
    // The SDK target's name is passed, not a mapped object, so this message needs no map entry.
    compat::message(_delegate, [&](OXObjectTrackerDelegate& delegate) {
        if (delegate.respondsToSelector("objectTracker:didUpdateExtendedTrackingQualityForTarget:fromQuality:toQuality:")) {
            delegate.objectTracker(objectTracker().get(), target.getName(), convertCppTrackingQuality(previous),
                                   convertCppTrackingQuality(current));
        }
    });
}

void ObjectTrackerObserverConnector::setObjectTracker(std::weak_ptr<OXObjectTracker> objectTracker) {
    // The tracker may be set on one thread while reports read it on the update thread.
    std::lock_guard<std::mutex> guard(_trackerMutex);
    _objectTracker = std::move(objectTracker);
}

void ObjectTrackerObserverConnector::setProjectionMatrix(GLKMatrix4 projectionMatrix) {
    _targets.setProjection(projectionMatrix);
}

ovrix::sdk::Matrix4 ObjectTrackerObserverConnector::convertTargetMatrix(const ovrix::sdk::ObjectTarget& target) {
    // The rotation is on the right, so it turns the target's own axes before the model-view
    // applies. A point (x, y, z) of the target becomes (-x, y, -z).
    return target.getAdjustedModelViewMatrix() * objectTargetConversion();
}

NSInteger ObjectTrackerObserverConnector::convertCppTrackingQuality(ovrix::sdk::ExtendedTrackingQuality quality) {
    // The same rule for both trackers' delegates.
    return ImageTrackerObserverConnector::convertCppTrackingQuality(quality);
}

std::shared_ptr<OXObjectTracker> ObjectTrackerObserverConnector::objectTracker() const {
    // lock() yields null once the OXObjectTracker is gone. Callers pass get(), so their messages
    // then name a null tracker.
    std::lock_guard<std::mutex> guard(_trackerMutex);
    return _objectTracker.lock();
}

}  // namespace ovrix::ios
