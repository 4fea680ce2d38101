#pragma once

#include <cstdint>

namespace keldra {

// How a dataset's map was started, and so how its trackers behave. The engine keeps one per
// dataset; the initialisers are chosen by it and the SLAM trackers change their matching, pose
// estimation, keyframe rules and published target frame by it. Values outside the list are
// passed on as they come and follow the general rules.
enum class TrackMode : std::int32_t {
    Instant = 2,               // instant tracking from one frame
    ExternalPose = 5,          // poses from outside the engine
    ExternalPoseGeneric = 6,   // poses from outside, the map started by the generic initialiser
    InstantAlternative = 7,    // instant tracking, started as mode 2
    TwoView = 10,              // two-view start from descriptor trails
    ObjectMap = 11,            // an object target tracked against its stored map
    Generic = 14,              // the generic initialiser
    ImageTargetExtended = 15,  // a map grown around a tracked image target
    HybridObjectMap = 16,      // an object target tracked against its stored map and edge model
};

}  // namespace keldra
