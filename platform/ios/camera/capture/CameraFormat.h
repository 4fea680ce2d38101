#pragma once

// One capture format as camera matching sees it: a resolution and a frame rate. The comparisons
// are those camera matching sorts by; across different resolutions they are no strict ordering
// (a wider but lower format is both greater and smaller than a narrower, taller one).

#include "common/core/Size.h"

namespace ovrix::apple {

class CameraFormat {
public:
    virtual ~CameraFormat() = default;

    // Same resolution and frame rate.
    virtual bool operator==(const CameraFormat& other) const = 0;
    // At the same resolution, by frame rate; otherwise narrower, else shorter.
    virtual bool operator<(const CameraFormat& other) const = 0;
    // At the same resolution, by frame rate; otherwise not wider, else not taller.
    virtual bool operator<=(const CameraFormat& other) const = 0;
    // At the same resolution, by frame rate; otherwise wider, else taller.
    virtual bool operator>(const CameraFormat& other) const = 0;
    virtual sdk::Size<int> getResolution() const = 0;
    // Frames per second.
    virtual int getFrameRate() const = 0;
    // Sets the frame rate to `frameRate`, whatever it was.
    virtual void diminishTargetFrameRate(int frameRate) = 0;
};

}  // namespace ovrix::apple
