#pragma once

#include "common/core/Point.h"
#include "sdk/tracking/state/CommonProperties.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace keldra {
struct Plane;
}

namespace ovrix::universal_sdk {

class InstantTargetState;

// A plane of the instant tracker's map in a processed frame, in the SDK's plane coordinates:
// the engine's plane with its y axis mirrored.
class PlaneState : public CommonProperties {
public:
    PlaneState() = default;
    // `target` is the tracked instant target the plane belongs to: its pose carries the plane's.
    PlaneState(const keldra::Plane& plane, const InstantTargetState& target);

    // Refills the record as the constructor does; the hull keeps its capacity.
    void set(const keldra::Plane& plane, const InstantTargetState& target);

    std::int32_t id = 0;
    // 0 horizontal facing up, 1 horizontal facing down, 2 vertical, 3 any other orientation;
    // an engine type that is not one of the four single kinds gives 0.
    std::int32_t planeType = 0;
    float confidence = 0.0f;
    std::pair<float, float> extentX{0.0f, 0.0f};  // minimum, maximum
    std::pair<float, float> extentY{0.0f, 0.0f};  // minimum, maximum
    std::vector<ovrix::sdk::Point<float>> convexHull;
};

}  // namespace ovrix::universal_sdk
