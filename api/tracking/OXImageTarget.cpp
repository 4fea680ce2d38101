/*
 * Gives the app a view of an SDK image target. Each accessor locks the mutex of a shared
 * UnderlyingImageTarget record. While the record is linked, it reads the SDK's target; once
 * unlinked, it answers the values recorded at construction. Copies share that record, so
 * detachUnderlyingImageTarget unlinks them all at once. The delegate and the matrices are guarded
 * by OXTarget's recursive mutex instead, and the distance is an atomic that the tracker stores
 * into.
 */
#include "api/tracking/OXImageTarget.h"

#include "platform/compat/foundation/NSString_NSStringExtensionMethods.h"
#include "platform/compat/foundation/message.h"
#include "platform/ios/WholePoints.h"
#include "sdk/tracking/ImageTarget.h"

#include <cmath>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

// The link to the SDK's target that an image target shares with its copies, and what the target
// answers once the link is cut.
struct OXImageTarget::UnderlyingImageTarget {
    // Mutable so that the const accessors can lock it.
    mutable std::mutex mutex;
    // Null once detached. Guarded by mutex.
    const ovrix::sdk::ImageTarget* target = nullptr;
    // As the target was when it was recognized.
    std::string name;
    // These snapshot fields stay zero when the object is built without an SDK target.
    NSInteger uniqueId = 0;
    double xScale = 0;
    double yScale = 0;
    NSInteger physicalTargetHeight = 0;
};

namespace {

// Converts each int component to a CGRect component without scaling.
CGRect widenedRect(const ovrix::sdk::Rectangle<int>& area) {
    return CGRectMake(area.x, area.y, area.width, area.height);
}

// Whole pixels of a size component; false for one that is not finite or beyond int.
bool truncatedPixels(double value, int& pixels) {
    const std::optional<int> whole = ovrix::ios::wholePoints(value);
    if (!whole) {
        return false;
    }
    // Written only on success; on false the caller's int is left as it was.
    pixels = *whole;
    return true;
}

}  // namespace

OXImageTarget::OXImageTarget(const std::string& name, const ovrix::sdk::ImageTarget* underlyingImageTarget,
                             const float* projection, const float* modelView, const float* modelViewProjection)
    : OXTarget(projection, modelView, modelViewProjection),
      _underlyingImageTarget(std::make_shared<UnderlyingImageTarget>()),
      _internalDistanceToTarget(0) {
    UnderlyingImageTarget& underlying = *_underlyingImageTarget;
    underlying.target = underlyingImageTarget;
    // A null target is detached from the start: only the given name is recorded, and the id,
    // scales, height and distance stay 0.
    if (underlyingImageTarget == nullptr) {
        underlying.name = name;
        return;
    }
    // With a target, the given name is ignored and the SDK target's own name is recorded.
    underlying.name = underlyingImageTarget->getName();
    underlying.uniqueId = underlyingImageTarget->getUniqueId();
    const ovrix::sdk::Scale2D<float> scale = underlyingImageTarget->getTargetScale();
    underlying.xScale = scale.x;
    underlying.yScale = scale.y;
    underlying.physicalTargetHeight = underlyingImageTarget->getPhysicalTargetHeight();
    // This value is what distanceToTarget answers after detachment until setDistanceToTarget
    // stores a newer one.
    _internalDistanceToTarget = underlyingImageTarget->getDistanceToTarget();
}

// This constructor shares the record rather than duplicating it, so a copy detaches with its
// original. It takes no matrices; copy() copies them in afterwards.
OXImageTarget::OXImageTarget(std::shared_ptr<UnderlyingImageTarget> underlying,
                             std::weak_ptr<OXImageTargetDelegate> delegate, NSInteger distance)
    : _underlyingImageTarget(std::move(underlying)), _delegate(std::move(delegate)), _internalDistanceToTarget(distance) {}

// The SDK's target is not owned; the link stays for the copies.
OXImageTarget::~OXImageTarget() = default;

std::string OXImageTarget::name() const {
    const UnderlyingImageTarget& underlying = *_underlyingImageTarget;
    std::lock_guard<std::mutex> guard(underlying.mutex);
    return underlying.target != nullptr ? underlying.target->getName() : underlying.name;
}

NSInteger OXImageTarget::uniqueId() const {
    const UnderlyingImageTarget& underlying = *_underlyingImageTarget;
    std::lock_guard<std::mutex> guard(underlying.mutex);
    return underlying.target != nullptr ? underlying.target->getUniqueId() : underlying.uniqueId;
}

double OXImageTarget::xScale() const {
    const UnderlyingImageTarget& underlying = *_underlyingImageTarget;
    std::lock_guard<std::mutex> guard(underlying.mutex);
    return underlying.target != nullptr ? underlying.target->getTargetScale().x : underlying.xScale;
}

double OXImageTarget::yScale() const {
    const UnderlyingImageTarget& underlying = *_underlyingImageTarget;
    std::lock_guard<std::mutex> guard(underlying.mutex);
    return underlying.target != nullptr ? underlying.target->getTargetScale().y : underlying.yScale;
}

NSInteger OXImageTarget::physicalTargetHeight() const {
    const UnderlyingImageTarget& underlying = *_underlyingImageTarget;
    std::lock_guard<std::mutex> guard(underlying.mutex);
    return underlying.target != nullptr ? underlying.target->getPhysicalTargetHeight() : underlying.physicalTargetHeight;
}

NSInteger OXImageTarget::distanceToTarget() const {
    const UnderlyingImageTarget& underlying = *_underlyingImageTarget;
    std::lock_guard<std::mutex> guard(underlying.mutex);
    // Once detached, the answer is the last stored distance, not the one recorded at recognition.
    return underlying.target != nullptr ? underlying.target->getDistanceToTarget() : _internalDistanceToTarget.load();
}

NSInteger OXImageTarget::distanceTo(const std::shared_ptr<OXImageTarget>& imageTarget) const {
    if (!imageTarget) {
        return -1;
    }
    const UnderlyingImageTarget& mine = *_underlyingImageTarget;
    const UnderlyingImageTarget& theirs = *imageTarget->_underlyingImageTarget;
    // When the other object is this one or a copy of it, both sides share one record. Passing that
    // single std::mutex twice to scoped_lock would lock it twice, so this case locks it once and
    // asks for the target's distance to itself.
    if (&mine == &theirs) {
        std::lock_guard<std::mutex> guard(mine.mutex);
        return mine.target != nullptr ? mine.target->getDistanceTo(*mine.target) : -1;
    }
    // scoped_lock takes both mutexes with deadlock avoidance. Two threads calling a.distanceTo(b)
    // and b.distanceTo(a) therefore cannot each hold one lock while waiting for the other.
    std::scoped_lock guard(mine.mutex, theirs.mutex);
    if (mine.target == nullptr || theirs.target == nullptr) {
        return -1;
    }
    return mine.target->getDistanceTo(*theirs.target);
}

CGRect OXImageTarget::targetAreaInCameraFrame() const {
    const UnderlyingImageTarget& underlying = *_underlyingImageTarget;
    std::lock_guard<std::mutex> guard(underlying.mutex);
    return underlying.target != nullptr ? widenedRect(underlying.target->getTargetAreaInCameraFrame()) : CGRectZero;
}

CGRect OXImageTarget::targetAreaInScreenSpaceWithCameraFrameSize(CGSize cameraFrameSize, CGSize surfaceSize,
                                                                 double angle) const {
    ovrix::sdk::Size<int> camera;
    ovrix::sdk::Size<int> surface;
    const auto narrowedAngle = static_cast<float>(angle);
    // Each size component must convert to a whole int, and the angle must stay finite after
    // narrowing to float. For example, an angle of 1e300 is finite as a double but becomes
    // infinity as a float, so it yields CGRectZero.
    if (!truncatedPixels(cameraFrameSize.width, camera.width) || !truncatedPixels(cameraFrameSize.height, camera.height) ||
        !truncatedPixels(surfaceSize.width, surface.width) || !truncatedPixels(surfaceSize.height, surface.height) ||
        !std::isfinite(narrowedAngle)) {
        return CGRectZero;
    }
    // The SDK's target takes a projection but does not use it; the identity stands in for one
    // never given.
    const float* projectionMatrix = projection();
    ovrix::sdk::Matrix4 projection;
    if (projectionMatrix != nullptr) {
        // The matrix lock is held only while copying and is released at the closing brace. It is
        // therefore never held together with the target's mutex taken below.
        std::lock_guard<std::recursive_mutex> matrices(synchronizedMutex());
        projection.set(projectionMatrix);
    }
    const UnderlyingImageTarget& underlying = *_underlyingImageTarget;
    std::lock_guard<std::mutex> guard(underlying.mutex);
    // This is checked under the mutex, so a detachment either happens before this point or waits
    // until the SDK call has returned.
    if (underlying.target == nullptr) {
        return CGRectZero;
    }
    return widenedRect(underlying.target->getTargetAreaInScreenSpace(camera, surface, projection, narrowedAngle));
}

std::weak_ptr<OXImageTargetDelegate> OXImageTarget::delegate() const {
    // This is the recursive mutex OXTarget uses for the matrices, so it can be re-entered from a
    // caller already holding it.
    std::lock_guard<std::recursive_mutex> guard(synchronizedMutex());
    return _delegate;
}

void OXImageTarget::setDelegate(std::weak_ptr<OXImageTargetDelegate> delegate) {
    std::lock_guard<std::recursive_mutex> guard(synchronizedMutex());
    _delegate = std::move(delegate);
}

std::string OXImageTarget::description() const {
    // While attached, the description shows the SDK's current name and id; once detached, it shows
    // the recorded ones. NSInteger is printed through %ld.
    return NSString_NSStringExtensionMethods::stringWithFormat("Image target '%s-%ld'", name().c_str(), uniqueId());
}

bool OXImageTarget::isEqual(const NSObject* object) const {
    const auto* other = dynamic_cast<const OXImageTarget*>(object);
    // Identity short-circuits the check. Otherwise only descriptions are compared, so two objects
    // with the same name and id are equal even when their matrices or distances differ.
    return other != nullptr && (other == this || other->description() == description());
}

NSUInteger OXImageTarget::hash() const {
    // Hashes the same string that isEqual compares, so equal objects always hash alike.
    return std::hash<std::string>()(description());
}

std::shared_ptr<OXTarget> OXImageTarget::copy() const {
    // Uses new rather than make_shared because the sharing constructor is private. The delegate is
    // read through delegate() so that the lock is taken.
    auto copy = std::shared_ptr<OXImageTarget>(
        new OXImageTarget(_underlyingImageTarget, delegate(), _internalDistanceToTarget.load()));
    copyMatricesTo(*copy);
    return copy;
}

void OXImageTarget::setDistanceToTarget(NSInteger distance) {
    // This is an atomic store, and it has no effect on distanceToTarget while the SDK's target is
    // still linked.
    _internalDistanceToTarget = distance;
}

void OXImageTarget::recognizedDistanceChange(NSInteger distance, const std::shared_ptr<OXImageTarget>& imageTarget) {
    // weak_from_this().lock() gives a null first target when the receiver is not owned by a
    // shared_ptr.
    ovrix::compat::message(delegate(), [&](OXImageTargetDelegate& delegate) {
        if (delegate.respondsToSelector("didRecognizeDistanceChange:betweenImageTarget:andImageTarget:")) {
            delegate.didRecognizeDistanceChange(distance, weak_from_this().lock(), imageTarget);
        }
    });
}

void OXImageTarget::detachUnderlyingImageTarget() {
    UnderlyingImageTarget& underlying = *_underlyingImageTarget;
    std::lock_guard<std::mutex> guard(underlying.mutex);
    // Only the link is cleared; the recorded name, id, scales and height stay. The mutex makes
    // this wait for any read in progress.
    underlying.target = nullptr;
}
