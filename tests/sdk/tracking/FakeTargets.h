#pragma once

// Stand-ins for the trackers' target classes: each implements its public interface, as the
// real ones do, and carries a number to tell them apart. Their matrices are the identity.

#include "sdk/tracking/ImageTarget.h"
#include "sdk/tracking/InitializationPose.h"
#include "sdk/tracking/InstantTarget.h"
#include "sdk/tracking/ObjectTarget.h"
#include "sdk/tracking/Plane.h"

#include <utility>
#include <vector>

namespace ovrix::sdk::test {

template <typename Interface>
class FakeTarget : public Interface {
public:
    explicit FakeTarget(int number = 0) : number(number) {}
    int number;
};

// The operations every reported location has.
template <typename Interface>
class FakeLocation : public FakeTarget<Interface> {
public:
    using FakeTarget<Interface>::FakeTarget;

    Matrix4 getMatrix() const override { return matrix; }
    const Matrix4& getModelMatrix() const override { return matrix; }
    const Matrix4& getViewMatrix() const override { return matrix; }
    CameraRenderingParameters getCameraRenderingParameters() const override { return {}; }
    Matrix4 getAdjustedModelViewMatrix() const override { return matrix; }

    Matrix4 matrix;
};

class FakePlane : public FakeLocation<Plane> {
public:
    using FakeLocation<Plane>::FakeLocation;

    long getUniqueId() const override { return number; }
    PlaneType getPlaneType() const override { return PlaneType::HorizontalUpward; }
    float getConfidence() const override { return 1.0f; }
    const std::pair<float, float>& getExtentX() const override { return extent; }
    const std::pair<float, float>& getExtentY() const override { return extent; }
    const std::vector<Point<float>>& getConvexHull() const override { return hull; }

    std::pair<float, float> extent{-1.0f, 1.0f};
    std::vector<Point<float>> hull;
};

using FakeImageTarget = FakeTarget<ImageTarget>;
using FakeObjectTarget = FakeTarget<ObjectTarget>;
using FakeInstantTarget = FakeLocation<InstantTarget>;
using FakeInitializationPose = FakeLocation<InitializationPose>;

}  // namespace ovrix::sdk::test
