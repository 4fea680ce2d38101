#pragma once

// What the AR bridge's raycast and the instant tracker's screen conversion share: a screen point
// in pixels as a point in fractions of the camera image, and the frame's hit test at it that
// prefers detected planes and asks for feature points only when no plane is hit.

#include "common/core/Point.h"
#include "platform/compat/coregraphics/CGGeometry.h"

#include <memory>
#include <optional>

class ARFrame;
class ARHitTestResult;

namespace ovrix::ios {

// Divides by the main screen's size in pixels and turns the result by the camera-to-surface
// angle (degrees). Nothing without a main screen or with an empty one.
std::optional<CGPoint> normalizedImagePoint(ovrix::sdk::Point<float> screenPoint, float cameraToSurfaceAngle);

// The first hit on a detected plane within its extent, else the first feature point; nil when
// neither is hit.
std::shared_ptr<ARHitTestResult> hitPlaneOrFeaturePoint(const ARFrame& frame, CGPoint imagePoint);

}  // namespace ovrix::ios
