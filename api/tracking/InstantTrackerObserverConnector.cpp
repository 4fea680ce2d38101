/*
 * Carries an SDK instant tracker's reports to the app's delegate: state changes and failures, a
 * new initialization pose per report, the one instant target from the start of tracking to its
 * stop, and the planes from recognition to loss. The target and the projection share
 * _targetsMutex, the plane map has _planesMutex and the tracker reference has _trackerMutex. Each
 * report changes its state under the matching lock, copies the object out and sends its message
 * only after the lock is released. Reports about a target or plane the connector does not hold are
 * logged and change nothing.
 */
#include "api/tracking/InstantTrackerObserverConnector.h"

#include "api/tracking/OXInitializationPose.h"
#include "api/tracking/OXInstantTarget.h"
#include "api/tracking/OXInstantTrackerDelegate.h"
#include "api/tracking/OXPlane.h"
#include "common/core/Error.h"
#include "platform/compat/foundation/NSLog.h"
#include "platform/compat/foundation/NSMutableDictionary.h"
#include "platform/compat/foundation/message.h"
#include "sdk/tracking/InitializationPose.h"
#include "sdk/tracking/InstantTarget.h"
#include "sdk/tracking/Plane.h"

#include <utility>
#include <vector>

namespace ovrix::ios {

namespace {

constexpr char kUnmatchedInstantTarget[] =
    "Unable to find a cpp instant target in map or multiple cpp instant targets found.";
constexpr char kUnmatchedPlane[] = "Unable to match cpp plane to objc plane";

const ovrix::sdk::Matrix4& instantTargetConversion() {
    static const ovrix::sdk::Matrix4 conversion = ovrix::sdk::Matrix4().rotateX(-90.0f);
    return conversion;
}

}  // namespace

InstantTrackerObserverConnector::InstantTrackerObserverConnector(std::weak_ptr<OXInstantTrackerDelegate> delegate)
    : _delegate(std::move(delegate)) {
    _planes.max_load_factor(1.0f);
}

void InstantTrackerObserverConnector::changedState(ovrix::sdk::InstantTrackingState state) {
    compat::message(_delegate, [this, state](OXInstantTrackerDelegate& delegate) {
        if (delegate.respondsToSelector("instantTracker:didChangeState:")) {
            delegate.instantTrackerDidChangeState(instantTracker().get(), convertCppTrackingState(state));
        }
    });
}

void InstantTrackerObserverConnector::failedStateChange(ovrix::sdk::InstantTrackingState state,
                                                        const ovrix::sdk::Error& error) {
    // A delegate that answers both selectors gets both failure messages, the one without the error
    // first. The tracker and the requested state are read once for the two.
    compat::message(_delegate, [this, state, &error](OXInstantTrackerDelegate& delegate) {
        const std::shared_ptr<OXInstantTracker> tracker = instantTracker();
        const NSInteger requested = convertCppTrackingState(state);
        if (delegate.respondsToSelector("instantTracker:didFailStateChange:")) {
            delegate.instantTrackerDidFailStateChange(tracker.get(), requested);
        }
        if (delegate.respondsToSelector("instantTracker:didFailStateChange:withError:")) {
            delegate.instantTracker(tracker.get(), requested, convertCppError(error));
        }
    });
}

void InstantTrackerObserverConnector::failedWithError(const ovrix::sdk::Error& error) {
    compat::message(_delegate, [this, &error](OXInstantTrackerDelegate& delegate) {
        if (delegate.respondsToSelector("instantTracker:didFailWithError:")) {
            delegate.instantTracker(instantTracker().get(), convertCppError(error));
        }
    });
}

// The projection is copied under _targetsMutex, so a concurrent setProjectionMatrix cannot tear
// it; the pose is then made outside the lock.
void InstantTrackerObserverConnector::changedInitializationPose(ovrix::sdk::InitializationPose& pose) {
    const ovrix::sdk::Matrix4 modelView = convertTargetMatrix(pose.getAdjustedModelViewMatrix());
    GLKMatrix4 projection;
    {
        std::lock_guard<std::mutex> guard(_targetsMutex);
        projection = _projection;
    }
    // The connector keeps no pose: each report makes a new one, which is moved into the message.
    std::shared_ptr<OXInitializationPose> object = _poses.makePose(projection.m, modelView.get());
    compat::message(_delegate, [this, &object](OXInstantTrackerDelegate& delegate) {
        delegate.instantTracker(instantTracker().get(), std::move(object));
    });
}

void InstantTrackerObserverConnector::startedTracking(ovrix::sdk::InstantTarget& target) {
    const ovrix::sdk::Matrix4 modelView = convertTargetMatrix(target.getAdjustedModelViewMatrix());
    std::shared_ptr<OXInstantTarget> object;
    {
        std::lock_guard<std::mutex> guard(_targetsMutex);
        // A repeated start for the same SDK target only updates the held object. A start for
        // another target address replaces it, and the replaced object gets no stop message.
        if (_target && _underlyingTarget == &target) {
            _target->setModelView(modelView.get());
        } else {
            _target = std::make_shared<OXInstantTarget>(_projection.m, modelView.get(), nullptr);
            _underlyingTarget = &target;
        }
        object = _target;
    }
    // A delegate answering both selectors hears of the start twice, first without the target
    // object.
    compat::message(_delegate, [this, &object](OXInstantTrackerDelegate& delegate) {
        const std::shared_ptr<OXInstantTracker> tracker = instantTracker();
        if (delegate.respondsToSelector("instantTrackerDidStartTracking:")) {
            delegate.instantTrackerDidStartTracking(tracker.get());
        }
        if (delegate.respondsToSelector("instantTracker:didStartTracking:")) {
            delegate.instantTrackerDidStartTracking(tracker.get(), object);
        }
    });
}

void InstantTrackerObserverConnector::didTrack(ovrix::sdk::InstantTarget& target) {
    const ovrix::sdk::Matrix4 modelView = convertTargetMatrix(target.getAdjustedModelViewMatrix());
    std::shared_ptr<OXInstantTarget> object;
    {
        std::lock_guard<std::mutex> guard(_targetsMutex);
        // The SDK target is not compared with _underlyingTarget, so any track report while an
        // object is held updates that object.
        if (_target) {
            _target->setModelView(modelView.get());
            object = _target;
        }
    }
    // A track report with no held object, before any start or after a stop, is logged and dropped.
    if (!object) {
        NSLog("%s", kUnmatchedInstantTarget);
        return;
    }
    compat::message(_delegate, [this, &object](OXInstantTrackerDelegate& delegate) {
        delegate.instantTrackerDidTrack(instantTracker().get(), object);
    });
}

void InstantTrackerObserverConnector::stoppedTracking() {
    bool stopped = false;
    {
        std::lock_guard<std::mutex> guard(_targetsMutex);
        // Clearing _underlyingTarget along with _target makes the next start make a new object,
        // even for the same SDK target address.
        if (_target) {
            _target.reset();
            _underlyingTarget = nullptr;
            stopped = true;
        }
    }
    // A stop with nothing held is logged and sends no message.
    if (!stopped) {
        NSLog("%s", kUnmatchedInstantTarget);
        return;
    }
    compat::message(_delegate, [this](OXInstantTrackerDelegate& delegate) {
        delegate.instantTrackerDidStopTracking(instantTracker().get());
    });
}

void InstantTrackerObserverConnector::recognizedPlane(ovrix::sdk::Plane& plane) {
    const ovrix::sdk::Matrix4 matrix = convertTargetMatrix(plane.getAdjustedModelViewMatrix());
    std::shared_ptr<OXPlane> object;
    {
        std::lock_guard<std::mutex> guard(_planesMutex);
        // operator[] inserts an empty entry for an unmapped plane and fills it right after, so one
        // lookup covers both cases. A repeated recognition updates the mapped object's matrix and
        // reports it again.
        std::shared_ptr<OXPlane>& entry = _planes[&plane];
        if (entry) {
            entry->setMatrix(matrix.get());
        } else {
            // The new OXPlane is given the SDK plane's address, which lostPlane detaches.
            entry = std::make_shared<OXPlane>(&plane, matrix.get());
        }
        object = entry;
    }
    compat::message(_delegate, [this, &object](OXInstantTrackerDelegate& delegate) {
        // Every plane message is optional and checked against its selector, unlike the target
        // messages.
        if (delegate.respondsToSelector("instantTracker:didRecognizePlane:")) {
            delegate.instantTrackerDidRecognizePlane(instantTracker().get(), object);
        }
    });
}

void InstantTrackerObserverConnector::trackedPlane(ovrix::sdk::Plane& plane) {
    const ovrix::sdk::Matrix4 matrix = convertTargetMatrix(plane.getAdjustedModelViewMatrix());
    std::shared_ptr<OXPlane> object;
    {
        std::lock_guard<std::mutex> guard(_planesMutex);
        // This uses find, not operator[], so a track report for an unknown plane adds no entry.
        const auto found = _planes.find(&plane);
        if (found != _planes.end()) {
            found->second->setMatrix(matrix.get());
            object = found->second;
        }
    }
    if (!object) {
        NSLog("%s", kUnmatchedPlane);
        return;
    }
    compat::message(_delegate, [this, &object](OXInstantTrackerDelegate& delegate) {
        if (delegate.respondsToSelector("instantTracker:didTrackPlane:")) {
            delegate.instantTrackerDidTrackPlane(instantTracker().get(), object);
        }
    });
}

void InstantTrackerObserverConnector::lostPlane(ovrix::sdk::Plane& plane) {
    std::shared_ptr<OXPlane> object;
    {
        std::lock_guard<std::mutex> guard(_planesMutex);
        const auto found = _planes.find(&plane);
        if (found != _planes.end()) {
            // The entry leaves the map before the message, so a track report racing with this loss
            // finds nothing and logs.
            object = std::move(found->second);
            _planes.erase(found);
        }
    }
    if (!object) {
        NSLog("%s", kUnmatchedPlane);
        return;
    }
    compat::message(_delegate, [this, &object](OXInstantTrackerDelegate& delegate) {
        if (delegate.respondsToSelector("instantTracker:didLosePlane:")) {
            delegate.instantTrackerDidLosePlane(instantTracker().get(), object);
        }
    });
    // The SDK's plane goes once this report returns.
    object->detachUnderlyingPlane();
}

void InstantTrackerObserverConnector::setInstantTracker(std::weak_ptr<OXInstantTracker> instantTracker) {
    std::lock_guard<std::mutex> guard(_trackerMutex);
    _instantTracker = std::move(instantTracker);
}

// Only the held target is given the new projection. Planes take none, poses already sent keep
// theirs, and the next pose or target reads this copy.
void InstantTrackerObserverConnector::setProjectionMatrix(GLKMatrix4 projectionMatrix) {
    std::lock_guard<std::mutex> guard(_targetsMutex);
    _projection = projectionMatrix;
    if (_target) {
        _target->setProjection(_projection.m);
    }
}

// Only Tracking becomes 1; every other state reaches the delegate as 0.
NSInteger InstantTrackerObserverConnector::convertCppTrackingState(ovrix::sdk::InstantTrackingState state) {
    return state == ovrix::sdk::InstantTrackingState::Tracking ? 1 : 0;
}

// Take an error A whose underlying error is B, whose underlying error is C: chain is A, B, C. The
// loop builds C alone, then B with C under NSUnderlyingErrorKey, then A with B, and returns A.
NSError InstantTrackerObserverConnector::convertCppError(const ovrix::sdk::Error& error) {
    // Innermost first, so a long chain needs no deep recursion.
    std::vector<const ovrix::sdk::Error*> chain;
    for (const ovrix::sdk::Error* link = &error; link != nullptr; link = link->getUnderlyingError()) {
        chain.push_back(link);
    }
    NSError converted;
    for (auto link = chain.rbegin(); link != chain.rend(); ++link) {
        NSMutableDictionary userInfo;
        userInfo.setObject((*link)->getDescription(), NSLocalizedDescriptionKey);
        if (link != chain.rbegin()) {
            userInfo.setObject(std::move(converted), NSUnderlyingErrorKey);
        }
        converted = NSError((*link)->getDomain(), (*link)->getCode(), std::move(userInfo));
    }
    return converted;
}

ovrix::sdk::Matrix4 InstantTrackerObserverConnector::convertTargetMatrix(const ovrix::sdk::Matrix4& adjustedModelView) {
    return adjustedModelView * instantTargetConversion();
}

// The strong reference taken under the lock keeps the tracker alive for the message. It is null
// when no tracker is set or the tracker has gone.
std::shared_ptr<OXInstantTracker> InstantTrackerObserverConnector::instantTracker() const {
    std::lock_guard<std::mutex> guard(_trackerMutex);
    return _instantTracker.lock();
}

}  // namespace ovrix::ios
