#pragma once

namespace ovrix::sdk {

// One image target that an image tracker recognized or tracks in the current frame.
// The runtime core only lists pointers to it (the recognized targets bucket); the
// trackers own the objects and give the interface its operations.
class ImageTarget {
public:
    virtual ~ImageTarget() = default;
};

}  // namespace ovrix::sdk
