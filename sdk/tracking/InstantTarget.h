#pragma once

namespace ovrix::sdk {

// The target of the instant tracker in the current frame.
// The runtime core only lists pointers to it (the recognized targets bucket); the
// trackers own the objects and give the interface its operations.
class InstantTarget {
public:
    virtual ~InstantTarget() = default;
};

}  // namespace ovrix::sdk
