/*
 * Turns a pixel screen point into fractions of the camera image, and hit-tests a frame there,
 * trying planes before feature points.
 */
#include "platform/ios/arkit/ARKitScreenHitTest.h"

#include "platform/compat/arkit/ARFrame.h"
#include "platform/compat/arkit/ARHitTestResult.h"
#include "platform/compat/uikit/UIScreen.h"
#include "platform/ios/arkit/OXARKitTracker.h"

namespace ovrix::ios {

std::optional<CGPoint> normalizedImagePoint(ovrix::sdk::Point<float> screenPoint, float cameraToSurfaceAngle) {
    const std::shared_ptr<UIScreen> screen = UIScreen::mainScreen();
    if (!screen) {
        return std::nullopt;
    }
    const CGRect bounds = screen->bounds();
    const CGFloat scale = screen->scale();
    const CGFloat width = bounds.size.width * scale;
    const CGFloat height = bounds.size.height * scale;
    // The negated tests also reject NaN sizes, so the division below never runs on a zero or NaN
    // size.
    if (!(width > 0) || !(height > 0)) {
        return std::nullopt;
    }
    // Pixel (540, 960) on a 1080×1920-pixel screen gives (0.5, 0.5) before the angle turns it.
    const CGPoint normalized = CGPointMake(screenPoint.x / width, screenPoint.y / height);
    return OXARKitTracker::adjustScreenCoordinate(normalized, cameraToSurfaceAngle);
}

std::shared_ptr<ARHitTestResult> hitPlaneOrFeaturePoint(const ARFrame& frame, CGPoint imagePoint) {
    ARHitTestResults hits = frame.hitTest(imagePoint, ARHitTestResultTypeExistingPlaneUsingExtent);
    if (hits.empty()) {
        // The feature-point results replace the empty plane results, so a plane hit is returned
        // whenever there is one.
        hits = frame.hitTest(imagePoint, ARHitTestResultTypeFeaturePoint);
    }
    return hits.empty() ? nullptr : hits.front();
}

}  // namespace ovrix::ios
