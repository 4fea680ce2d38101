#pragma once

#include <cstdint>

namespace keldra {

// The kinds of engine tracker. The value is given to every tracker's constructor; the tracker
// manager schedules trackers and keeps their run times by kind.
enum class TrackerType : std::int32_t {
    ImageTarget = 0,     // the patch tracker of a recognised image target
    RecognizedMap = 1,   // a SLAM tracker made from a recognised map
    Object = 2,          // the object tracker
    InitializedMap = 3,  // a SLAM tracker made from a map initialiser
    ExternalPose = 4,    // the tracker whose poses come from outside
};

}  // namespace keldra
