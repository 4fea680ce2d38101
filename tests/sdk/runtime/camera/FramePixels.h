#pragma once

#include "common/camera/ManagedCameraFrame.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ovrix::universal_sdk::test {

// Pixel `place` of the frame of `id`, the first one the id itself: the frame a holder reads can
// be told by its pixels, and a frame mixed from two, or read while being refilled, shows.
inline uint8_t framePixel(long id, std::size_t place) {
    return static_cast<uint8_t>(id + static_cast<long>(place) * 13);
}

// Whether the frame's deep copy is one plane of `pixels` pixels, all of the id it reports.
inline bool holdsItsOwnPixels(ovrix::sdk::ManagedCameraFrame& frame, std::size_t pixels) {
    const std::vector<ovrix::sdk::CameraFramePlane>& planes = frame.getRequestedData();
    if (planes.size() != 1 || planes[0].getDataSize() != pixels) {
        return false;
    }
    const auto* data = static_cast<const uint8_t*>(planes[0].getData());
    for (std::size_t place = 0; place < pixels; ++place) {
        if (data[place] != framePixel(frame.getId(), place)) {
            return false;
        }
    }
    return true;
}

}  // namespace ovrix::universal_sdk::test
