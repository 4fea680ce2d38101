#pragma once

namespace ovrix::sdk {

// One object target that an object tracker recognized or tracks in the current frame.
// The runtime core only lists pointers to it (the recognized targets bucket); the
// trackers own the objects and give the interface its operations.
class ObjectTarget {
public:
    virtual ~ObjectTarget() = default;
};

}  // namespace ovrix::sdk
