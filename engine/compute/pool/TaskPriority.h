#pragma once

#include <cstdint>

namespace keldra {

// Index of one of the worker pool's three queues. Each queue has a worker of its own, so work
// at one priority never waits for the workers of another.
enum class TaskPriority : int32_t {
    High = 0,    // descriptor-forest insertion; the caller waits on the results
    Normal = 1,  // keyframe mapping back-ends, tracker deletion
    Low = 2,     // recognition passes, plane map information
};

}  // namespace keldra
