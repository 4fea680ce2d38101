#pragma once

#include "engine/image_tracking/InitResult.h"
#include "engine/image_tracking/TargetState.h"
#include "engine/map/KeyFrame.h"

#include <TooN/se3.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace keldra {

class InternalStats;

// What starts a SLAM map: an object fed one keyframe per processing step until it can hand over
// its result (a first pair of keyframes, or a single posed keyframe, and where it triangulated
// them the first map points). The engine holds at most one, drives it through this interface on
// its processing thread, one call at a time (so an initializer takes no lock), and reads its
// state after each `process`:
//   0, 1  preparatory (waiting, following; each implementation says which it uses): called again;
//   2     initialised: a tracker is made from a copy of the result, and the initializer released;
//   3     failed: the initializer is released, no tracker made.
// It never leaves 2 or 3 on its own; `reset` and `initialize` may come at any time.
class Initializer {
public:
    explicit Initializer(std::int64_t datasetId) : datasetId(datasetId) {}
    Initializer(const Initializer&) = delete;
    Initializer& operator=(const Initializer&) = delete;
    virtual ~Initializer();

    // Prepares for a first frame.
    virtual void initialize() = 0;
    // Consumes one keyframe (a handle sharing the frame's payload) and returns the state after it.
    virtual int process(KeyFrame& frame) = 0;
    // The initializer's own result; the caller may change it.
    virtual InitResult& getResult() = 0;
    // Back to a preparatory state.
    virtual void reset() = 0;
    // A device orientation: 16 floats, a 4 x 4 matrix row by row (rotation upper left,
    // translation in elements 3, 7 and 11), or null. Initializers that do not use it ignore it.
    virtual void updateOrientation(float* matrix) = 0;
    // The current state; no side effects.
    virtual int getState() = 0;
    // Appends this initializer's statistics.
    virtual void updateInternalStats(InternalStats& stats) = 0;
    virtual TargetState& getTargetState() = 0;
    virtual std::string& getUniqueTargetName() = 0;

    // How every initializer publishes its target state: tracked and valid, `trackingState` as
    // its tracking quality, the name, the identity as its pose matrix and `camFromWorld` as its
    // external pose matrix (column-major: the rotation upper left, the translation in elements
    // 12 to 14, bottom row 0, 0, 0, 1). The other fields keep their values.
    static void fillTargetState(TargetState& state, const std::string& name, const TooN::SE3<float>& camFromWorld,
                                std::int32_t trackingState);

    // The dataset (map collection) whose map is being started; set at construction, never changed.
    const std::int64_t datasetId;

protected:
    // The fewest interest points of a frame a one-frame initializer starts a map from.
    static constexpr std::size_t kMinInterestPoints = 25;

    // The one-frame initializers' frame quality: 0 below 25 interest points, 1 below 500, else 2.
    static std::int32_t pointCountQuality(std::size_t interestPoints);
    // Appends to the newest frame entry's 3-D target records one with that quality and valid when
    // the frame has more than 24 interest points. Without a frame entry nothing is written.
    static void appendPointCountStats(InternalStats& stats, std::size_t interestPoints);
    // The target name an initializer keeps: `name`, or "instant" when it is empty.
    static std::string targetNameOrInstant(std::string name);
};

}  // namespace keldra
