/*
 * Declares the configuration objects that a session records when it is run. Each is a plain getter
 * and setter pair over a defaulted field, and no set value is checked.
 */
#pragma once

// How a session runs: world tracking with its light estimation, plane detection and world
// alignment. Whether the device supports world tracking comes from ovrix::compat::ARKitRig.

#include "platform/compat/foundation/NSObjCRuntime.h"
#include "platform/compat/foundation/NSObject.h"

using ARPlaneDetection = NSUInteger;

// Plane detection values are bit flags meant to be combined, so Horizontal | Vertical gives 3.
enum : ARPlaneDetection {
    ARPlaneDetectionNone = 0,
    ARPlaneDetectionHorizontal = 1 << 0,
    ARPlaneDetectionVertical = 1 << 1,
};

enum ARWorldAlignment : NSInteger {
    ARWorldAlignmentGravity = 0,
    ARWorldAlignmentGravityAndHeading = 1,
    ARWorldAlignmentCamera = 2,
};

// A new configuration starts with light estimation on and gravity alignment.
class ARConfiguration : public virtual NSObject {
public:
    bool isLightEstimationEnabled() const { return _lightEstimationEnabled; }
    void setLightEstimationEnabled(bool enabled) { _lightEstimationEnabled = enabled; }
    ARWorldAlignment worldAlignment() const { return _worldAlignment; }
    void setWorldAlignment(ARWorldAlignment alignment) { _worldAlignment = alignment; }

private:
    bool _lightEstimationEnabled = true;
    ARWorldAlignment _worldAlignment = ARWorldAlignmentGravity;
};

class ARWorldTrackingConfiguration : public ARConfiguration {
public:
    // Its definition answers from ARKitRig::shared(), which stays false until a host enables world
    // tracking or after reset().
    static bool isSupported();

    ARPlaneDetection planeDetection() const { return _planeDetection; }
    void setPlaneDetection(ARPlaneDetection detection) { _planeDetection = detection; }

private:
    ARPlaneDetection _planeDetection = ARPlaneDetectionNone;
};
