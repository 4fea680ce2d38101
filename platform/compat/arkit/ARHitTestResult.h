#pragma once

// One answer of a frame's hit test: what kind of thing was hit, where in the world, and the
// anchor (a plane) it belongs to, if any.

#include "platform/compat/arkit/ARAnchor.h"
#include "platform/compat/foundation/NSObjCRuntime.h"
#include "platform/compat/foundation/NSObject.h"
#include "platform/compat/simd/simd.h"

#include <memory>

using ARHitTestResultType = NSUInteger;

enum : ARHitTestResultType {
    ARHitTestResultTypeFeaturePoint = 1 << 0,
    ARHitTestResultTypeEstimatedHorizontalPlane = 1 << 1,
    ARHitTestResultTypeEstimatedVerticalPlane = 1 << 2,
    ARHitTestResultTypeExistingPlane = 1 << 3,
    ARHitTestResultTypeExistingPlaneUsingExtent = 1 << 4,
    ARHitTestResultTypeExistingPlaneUsingGeometry = 1 << 5,
};

class ARHitTestResult : public virtual NSObject {
public:
    ARHitTestResult(ARHitTestResultType type, const simd_float4x4& worldTransform, std::shared_ptr<ARAnchor> anchor)
        : _type(type), _worldTransform(worldTransform), _anchor(std::move(anchor)) {}

    ARHitTestResultType type() const { return _type; }
    simd_float4x4 worldTransform() const { return _worldTransform; }
    const std::shared_ptr<ARAnchor>& anchor() const { return _anchor; }

private:
    const ARHitTestResultType _type;
    const simd_float4x4 _worldTransform;
    const std::shared_ptr<ARAnchor> _anchor;
};
