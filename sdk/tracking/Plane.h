#pragma once

namespace ovrix::sdk {

// A plane found by the instant tracker.
// The runtime core only lists pointers to it (the recognized targets bucket); the
// trackers own the objects and give the interface its operations.
class Plane {
public:
    virtual ~Plane() = default;
};

}  // namespace ovrix::sdk
