#pragma once

// Makes an instant tracker connector's initialization poses. Each is a new object, made with
// std::allocate_shared in a block of memory taken from a short free list; a block comes back only
// when the last reference to its pose, strong or weak, has gone, on whatever thread that happens.
// So a pose the app keeps is never touched again, a weak reference to a released pose stays
// expired, and a connector whose delegate lets each pose go allocates nothing once warm.
//
// Any thread. The free list lives on, after the factory, while poses made by it do.

#include <memory>

class OXInitializationPose;

namespace ovrix::ios {

class InitializationPoseFactory {
public:
    InitializationPoseFactory();

    // A new pose with these matrices (each may be NULL) and no model-view-projection.
    std::shared_ptr<OXInitializationPose> makePose(const float* projection, const float* modelView) const;

private:
    struct Blocks;
    template <typename T>
    class Allocator;

    std::shared_ptr<Blocks> _blocks;
};

}  // namespace ovrix::ios
