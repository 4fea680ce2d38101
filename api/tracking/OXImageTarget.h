#pragma once

// An image target as the app receives it from an image tracker: the SDK's target read live
// (name, id, scales, physical height, distances, areas) and the matrices of OXTarget.
//
// The SDK's target exists from the tracker's recognize message to its lose message. After the
// lose message the object, and every copy of it, is detached: it answers the name, id, scales
// and physical height the target had when it was recognized, the distance the tracker last
// reported, -1 from distanceTo and zero areas, and never reads the SDK's target again.
//
// Any thread. A read of the SDK's target and the detachment exclude each other, so a read on
// another thread never meets a target the tracker has destroyed.

#include "api/tracking/OXImageTargetDelegate.h"
#include "api/tracking/OXTarget.h"
#include "platform/compat/coregraphics/CGGeometry.h"
#include "platform/compat/foundation/NSObjCRuntime.h"

#include <atomic>
#include <memory>
#include <string>

namespace ovrix::sdk {
class ImageTarget;
}

class OXImageTarget : public OXTarget, public std::enable_shared_from_this<OXImageTarget> {
public:
    // initWithName:underlyingImageTarget:projectionMatrix:modelViewMatrix:modelViewProjectionMatrix:
    // The name stands in for the SDK target's only when there is none (`underlyingImageTarget`
    // null, a detached target from the start).
    OXImageTarget(const std::string& name, const ovrix::sdk::ImageTarget* underlyingImageTarget,
                  const float* projection, const float* modelView, const float* modelViewProjection);
    ~OXImageTarget() override;

    std::string name() const;
    NSInteger uniqueId() const;
    double xScale() const;
    double yScale() const;
    // Millimetres.
    NSInteger physicalTargetHeight() const;
    // From the camera, millimetres: the SDK target's own while attached.
    NSInteger distanceToTarget() const;
    // Between the two targets in this frame; -1 when either is nil or detached.
    NSInteger distanceTo(const std::shared_ptr<OXImageTarget>& imageTarget) const;
    // The target's bounding box in camera-frame pixels.
    CGRect targetAreaInCameraFrame() const;
    // The same box on a surface of `surfaceSize` showing camera frames of `cameraFrameSize`
    // turned by `angle` degrees. Sizes are truncated to whole pixels; a size or angle that is
    // not finite, or a size beyond the range of int, gives the zero rectangle.
    CGRect targetAreaInScreenSpaceWithCameraFrameSize(CGSize cameraFrameSize, CGSize surfaceSize, double angle) const;

    // Weak.
    std::weak_ptr<OXImageTargetDelegate> delegate() const;
    void setDelegate(std::weak_ptr<OXImageTargetDelegate> delegate);

    // "Image target '<name>-<uniqueId>'".
    std::string description() const;
    // YES for an image target (of this class or a subclass) with the same description: two
    // objects of one SDK target are equal.
    bool isEqual(const NSObject* object) const;
    NSUInteger hash() const;

    // The matrices, the delegate, the link to the SDK's target (detached with the receiver) and
    // the distance last reported.
    std::shared_ptr<OXTarget> copy() const override;

    // The image tracker's side (category Internal).
    void setDistanceToTarget(NSInteger distance);
    // Tells the delegate, when it responds, of the distance between the receiver and
    // `imageTarget`.
    void recognizedDistanceChange(NSInteger distance, const std::shared_ptr<OXImageTarget>& imageTarget);
    // The SDK's target goes: from now on the receiver and its copies answer what they recorded.
    void detachUnderlyingImageTarget();

private:
    struct UnderlyingImageTarget;

    OXImageTarget(std::shared_ptr<UnderlyingImageTarget> underlying, std::weak_ptr<OXImageTargetDelegate> delegate,
                  NSInteger distance);

    // Shared with the copies.
    const std::shared_ptr<UnderlyingImageTarget> _underlyingImageTarget;
    // Guarded by synchronizedMutex().
    std::weak_ptr<OXImageTargetDelegate> _delegate;
    std::atomic<NSInteger> _internalDistanceToTarget;
};
