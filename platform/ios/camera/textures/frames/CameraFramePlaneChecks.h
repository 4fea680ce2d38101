#pragma once

#include "common/camera/CameraFramePlane.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ovrix::universal_sdk {

// What the renderable frames of every graphics API check before an upload reads a plane.
struct CameraFramePlaneChecks {
    // Bytes of `rows` rows of `rowBytes` each, 0 for a dimension that is not positive.
    static std::uint64_t bytesOf(std::int64_t rowBytes, std::int64_t rows);
    // Whether the plane has data and at least `bytes` of it.
    static bool holds(const ovrix::sdk::CameraFramePlane& plane, std::uint64_t bytes);
    // The message of a frame given too few planes or too short a one: "<frame>: plane <index>
    // needs <bytes> bytes, ..." saying what it was given instead.
    static std::string planeMissingText(const char* frame, const std::vector<ovrix::sdk::CameraFramePlane>& planes,
                                        std::size_t index, std::uint64_t bytes);
};

}  // namespace ovrix::universal_sdk
