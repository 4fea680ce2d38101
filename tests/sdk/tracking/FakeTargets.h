/*
 * Test doubles for the tracker target interfaces, built in layers. FakeTarget holds a number.
 * FakeLocation adds one matrix that every pose getter returns. The concrete fakes fill in the
 * remaining methods with fixed values. Image and object targets each embed a tracker that does
 * nothing, and getTracker returns it by reference. Those targets and FakePlane report number as
 * their unique id. Instant targets and initialization poses need nothing beyond the location
 * layer, so they are aliases.
 */
#pragma once

// Stand-ins for the trackers' target classes: each implements its public interface, as the
// real ones do, and carries a number to tell them apart. Their matrices are the identity.

#include "sdk/tracking/ImageTarget.h"
#include "sdk/tracking/ImageTracker.h"
#include "sdk/tracking/InitializationPose.h"
#include "sdk/tracking/InstantTarget.h"
#include "sdk/tracking/ObjectTarget.h"
#include "sdk/tracking/ObjectTracker.h"
#include "sdk/tracking/Plane.h"

#include <array>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace ovrix::sdk::test {

template <typename Interface>
class FakeTarget : public Interface {
public:
    // number defaults to 0; several fakes return it from getUniqueId, so tests give each target a
    // distinct number.
    explicit FakeTarget(int number = 0) : number(number) {}
    int number;
};

// The operations every reported location has.
template <typename Interface>
class FakeLocation : public FakeTarget<Interface> {
public:
    using FakeTarget<Interface>::FakeTarget;

    // All five pose getters return the same matrix, so assigning matrix once changes every pose a
    // test reads; it starts default-constructed.
    Matrix4 getMatrix() const override { return matrix; }
    const Matrix4& getModelMatrix() const override { return matrix; }
    const Matrix4& getViewMatrix() const override { return matrix; }
    // Default-constructed rendering parameters, whatever matrix holds.
    CameraRenderingParameters getCameraRenderingParameters() const override { return {}; }
    Matrix4 getAdjustedModelViewMatrix() const override { return matrix; }

    Matrix4 matrix;
};

class FakePlane : public FakeLocation<Plane> {
public:
    using FakeLocation<Plane>::FakeLocation;

    long getUniqueId() const override { return number; }
    // Every fake plane is horizontal and upward with confidence 1.
    PlaneType getPlaneType() const override { return PlaneType::HorizontalUpward; }
    float getConfidence() const override { return 1.0f; }
    // Both extents return the same pair, -1 to 1 by default, so the plane spans 2 units on each
    // axis until extent changes; the hull starts empty.
    const std::pair<float, float>& getExtentX() const override { return extent; }
    const std::pair<float, float>& getExtentY() const override { return extent; }
    const std::vector<Point<float>>& getConvexHull() const override { return hull; }

    std::pair<float, float> extent{-1.0f, 1.0f};
    std::vector<Point<float>> hull;
};

// Does nothing; every fake image target names it as its tracker.
class FakeImageTracker : public ImageTracker {
public:
    // Every setter ignores its input, and every query gives a fixed answer: enabled, extended
    // tracking never active.
    void setEnabled(bool) override {}
    bool isEnabled() const override { return true; }
    void setExtendedTargets(const std::set<std::string>&) override {}
    void stopExtendedTracking() override {}
    bool isExtendedTrackingActive() override { return false; }
    void setDistanceChangedThreshold(unsigned int) override {}
    void setRotationChangedThreshold(float) override {}
    void setTranslationChangedThreshold(float) override {}
};

class FakeImageTarget : public FakeLocation<ImageTarget> {
public:
    using FakeLocation<ImageTarget>::FakeLocation;

    const std::string& getName() const override { return name; }
    // Returns the target's own tracker member, so each fake image target has a separate tracker
    // that lives exactly as long as the target.
    const ImageTracker& getTracker() const override { return tracker; }
    long getUniqueId() const override { return number; }
    float getDepthFactor() const override { return 1.0f; }
    Size<int> getTargetSize() const override { return {1, 1}; }
    Scale2D<float> getTargetScale() const override { return {1.0f, 1.0f}; }
    // Physical height and every distance come back as -1, and rotations and translations as
    // default vectors. The change handlers are discarded, never stored or called.
    int getPhysicalTargetHeight() const override { return -1; }
    int getDistanceToTarget() const override { return -1; }
    int getDistanceTo(const ImageTarget&) const override { return -1; }
    void setDistanceToTargetChangedHandler(std::function<void(int, ImageTarget&, ImageTarget&)>) override {}
    Vector3 getRotationTo(const ImageTarget&, bool) const override { return {}; }
    void setRotationToTargetChangedHandler(std::function<void(std::array<float, 3>, ImageTarget&, ImageTarget&)>) override {}
    Vector3 getTranslationTo(const ImageTarget&, bool) const override { return {}; }
    void setTranslationToTargetChangedHandler(
        std::function<void(std::array<float, 3>, ImageTarget&, ImageTarget&)>) override {}
    // Both areas are default-constructed rectangles whatever the arguments.
    Rectangle<int> getTargetAreaInCameraFrame() const override { return {}; }
    Rectangle<int> getTargetAreaInScreenSpace(Size<int>, Size<int>, const Matrix4&, float) const override { return {}; }
    // Type and both circumferences are 0.
    int getImageTargetType() const override { return 0; }
    int getCircumferenceBase() const override { return 0; }
    int getCircumferenceTop() const override { return 0; }

    std::string name;
    FakeImageTracker tracker;
};

// Does nothing; every fake object target names it as its tracker.
class FakeObjectTracker : public ObjectTracker {
public:
    void setEnabled(bool) override {}
    bool isEnabled() const override { return true; }
    void setExtendedTargets(const std::set<std::string>&) override {}
    void stopExtendedTracking() override {}
    bool isExtendedTrackingActive() override { return false; }
    // The completion is never called, so a test waiting on a recognition-type change gets no
    // status.
    void changeRecognitionType(std::string, ObjectTrackerRecognitionType, std::function<void(CallStatus)>) override {}
    void updateAlignmentPose(Matrix4) override {}
};

class FakeObjectTarget : public FakeLocation<ObjectTarget> {
public:
    using FakeLocation<ObjectTarget>::FakeLocation;

    const std::string& getName() const override { return name; }
    long getUniqueId() const override { return number; }
    // Like the image target, it returns its embedded tracker by reference.
    const ObjectTracker& getTracker() const override { return tracker; }
    float getDepthFactor() const override { return 1.0f; }
    // Unit scale on all three axes, with depth factor 1.
    Scale3D<float> getTargetScale() const override { return {1.0f, 1.0f, 1.0f}; }

    std::string name;
    FakeObjectTracker tracker;
};

using FakeInstantTarget = FakeLocation<InstantTarget>;
using FakeInitializationPose = FakeLocation<InitializationPose>;

}  // namespace ovrix::sdk::test
