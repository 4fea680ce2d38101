#pragma once

#include <cstdint>

namespace keldra {

// The camera-tracked keyframe mapper's pool tasks, all at priority 1. The value is the task's
// type, the key of the queue's heap: within one priority the larger type runs first.
enum class MappingTaskType : std::int32_t {
    RemoveRedundantKeyframes = 2,  // "REMOVE REDUNDANT KEYFRAMES"
    UpdateSlidingWindow = 3,       // "UPDATE SLIDING WINDOW"
    HandleBadPoints = 4,           // "HANDLE BAD POINTS"
    BundleAdjustLocal = 5,         // "BUNDLE ADJUST LOCAL"
    AddKeyframe = 6,               // "ADD KEYFRAME"
};

}  // namespace keldra
