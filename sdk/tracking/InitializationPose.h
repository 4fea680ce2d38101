#pragma once

namespace ovrix::sdk {

// The pose the instant tracker offers while it initialises.
// The runtime core only lists pointers to it (the recognized targets bucket); the
// trackers own the objects and give the interface its operations.
class InitializationPose {
public:
    virtual ~InitializationPose() = default;
};

}  // namespace ovrix::sdk
