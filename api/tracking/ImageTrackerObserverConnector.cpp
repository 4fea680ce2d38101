/*
 * Carries an SDK image tracker's reports to the app's delegate through compat::message, which is
 * handed the weak delegate. Recognition, tracking and loss run through the ConnectedTargets map.
 * The map makes, updates or removes the target's OXImageTarget under its own lock and hands it
 * back, so each message goes out after that lock is released. A newly mapped target also gets a
 * distance handler. That handler comes back into the connector through a weak reference and passes
 * the change to the paired objects.
 */
#include "api/tracking/ImageTrackerObserverConnector.h"

#include "api/tracking/OXImageTarget.h"
#include "api/tracking/OXImageTrackerDelegate.h"
#include "platform/compat/foundation/NSLog.h"
#include "platform/compat/foundation/message.h"
#include "platform/ios/TypeConverter.h"
#include "sdk/tracking/ImageTarget.h"

#include <utility>

namespace ovrix::ios {

namespace {

constexpr char kUnmatchedImageTarget[] = "Unable to match cpp image target to objc image target";

// Built once on first use and shared by every connector: a -90 degree rotation about x, multiplied
// on the right of each adjusted pose.
const ovrix::sdk::Matrix4& imageTargetConversion() {
    static const ovrix::sdk::Matrix4 conversion = ovrix::sdk::Matrix4().rotateX(-90.0f);
    return conversion;
}

}  // namespace

ImageTrackerObserverConnector::ImageTrackerObserverConnector(std::weak_ptr<OXImageTrackerDelegate> delegate)
    : _delegate(std::move(delegate)) {}

void ImageTrackerObserverConnector::finishedLoadingTargets() {
    compat::message(_delegate, [this](OXImageTrackerDelegate& delegate) {
        if (delegate.respondsToSelector("imageTrackerDidLoadTargets:")) {
            delegate.imageTrackerDidLoadTargets(imageTracker().get());
        }
    });
}

void ImageTrackerObserverConnector::failedLoadingTargets(const ovrix::sdk::Error& error) {
    compat::message(_delegate, [this, &error](OXImageTrackerDelegate& delegate) {
        if (delegate.respondsToSelector("imageTracker:didFailToLoadTargets:")) {
            delegate.imageTracker(imageTracker().get(), apple::TypeConverter::convertToNativeError(error));
        }
    });
}

void ImageTrackerObserverConnector::recognizedTarget(ovrix::sdk::ImageTarget& target) {
    const ovrix::sdk::Matrix4 pose = convertTargetMatrix(target);
    // The factory runs only when the target is unmapped, and it copies the stored projection and
    // this pose into the new object. A repeated recognition returns the mapped object without
    // giving it this pose.
    const auto [object, isNew] = _targets.recognize(target, [&target, &pose](const float* projection) {
        return std::make_shared<OXImageTarget>(target.getName(), &target, projection, pose.get(), nullptr);
    });
    // Installed once per mapped object, so repeated recognitions do not stack handlers. The weak
    // capture means a change that arrives after the connector is gone does nothing.
    if (isNew) {
        target.setDistanceToTargetChangedHandler(
            [connector = weak_from_this()](int distance, ovrix::sdk::ImageTarget& first, ovrix::sdk::ImageTarget& second) {
                if (const auto self = connector.lock()) {
                    self->distanceChanged(distance, first, second);
                }
            });
    }
    compat::message(_delegate, [this, &object = object](OXImageTrackerDelegate& delegate) {
        delegate.imageTrackerDidRecognizeImage(imageTracker().get(), object);
    });
}

void ImageTrackerObserverConnector::trackedTarget(ovrix::sdk::ImageTarget& target) {
    const ovrix::sdk::Matrix4 pose = convertTargetMatrix(target);
    const int distance = target.getDistanceToTarget();
    // Distance and pose are written under the map's lock, so they cannot interleave with
    // setProjection or a loss of this target.
    const std::shared_ptr<OXImageTarget> object = _targets.track(target, [&pose, distance](OXImageTarget& mapped) {
        mapped.setDistanceToTarget(distance);
        mapped.setModelView(pose.get());
    });
    // A track report for an unmapped target, one never recognized or already lost, is logged and
    // creates nothing.
    if (!object) {
        NSLog("%s", kUnmatchedImageTarget);
        return;
    }
    compat::message(_delegate, [this, &object](OXImageTrackerDelegate& delegate) {
        delegate.imageTrackerDidTrackImage(imageTracker().get(), object);
    });
}

void ImageTrackerObserverConnector::lostTarget(ovrix::sdk::ImageTarget& target) {
    // The target is unmapped before the message, so a track report racing with this loss finds
    // nothing and logs.
    const std::shared_ptr<OXImageTarget> object = _targets.lose(target);
    if (!object) {
        NSLog("%s", kUnmatchedImageTarget);
        return;
    }
    compat::message(_delegate, [this, &object](OXImageTrackerDelegate& delegate) {
        delegate.imageTrackerDidLoseImage(imageTracker().get(), object);
    });
    // The SDK's target goes once this report returns.
    object->detachUnderlyingImageTarget();
}

void ImageTrackerObserverConnector::updatedExtendedTrackingQuality(ovrix::sdk::ImageTarget& target,
                                                                   ovrix::sdk::ExtendedTrackingQuality previous,
                                                                   ovrix::sdk::ExtendedTrackingQuality current) {
    // Names the target by its name string rather than an OXImageTarget, so the map is not
    // consulted.
    compat::message(_delegate, [&](OXImageTrackerDelegate& delegate) {
        if (delegate.respondsToSelector("imageTracker:didUpdateExtendedTrackingQualityForTarget:fromQuality:toQuality:")) {
            delegate.imageTracker(imageTracker().get(), target.getName(), convertCppTrackingQuality(previous),
                                  convertCppTrackingQuality(current));
        }
    });
}

void ImageTrackerObserverConnector::setImageTracker(std::weak_ptr<OXImageTracker> imageTracker) {
    std::lock_guard<std::mutex> guard(_trackerMutex);
    _imageTracker = std::move(imageTracker);
}

void ImageTrackerObserverConnector::setProjectionMatrix(GLKMatrix4 projectionMatrix) {
    _targets.setProjection(projectionMatrix);
}

ovrix::sdk::Matrix4 ImageTrackerObserverConnector::convertTargetMatrix(const ovrix::sdk::ImageTarget& target) {
    return target.getAdjustedModelViewMatrix() * imageTargetConversion();
}

NSInteger ImageTrackerObserverConnector::convertCppTrackingQuality(ovrix::sdk::ExtendedTrackingQuality quality) {
    switch (quality) {
        case ovrix::sdk::ExtendedTrackingQuality::Good:
            return 1;
        case ovrix::sdk::ExtendedTrackingQuality::Average:
            return 0;
        default:
            return -1;
    }
}

// The strong reference taken under the lock keeps the tracker alive while a message uses it. It is
// null when no tracker is set or the tracker has gone.
std::shared_ptr<OXImageTracker> ImageTrackerObserverConnector::imageTracker() const {
    std::lock_guard<std::mutex> guard(_trackerMutex);
    return _imageTracker.lock();
}

void ImageTrackerObserverConnector::distanceChanged(int distance, const ovrix::sdk::ImageTarget& first,
                                                    const ovrix::sdk::ImageTarget& second) {
    // Both lookups share one lock and come back both null unless both targets are mapped. So
    // secondObject is never null when firstObject gets the change.
    const auto [firstObject, secondObject] = _targets.find(first, second);
    if (firstObject) {
        firstObject->recognizedDistanceChange(distance, secondObject);
    }
}

}  // namespace ovrix::ios
