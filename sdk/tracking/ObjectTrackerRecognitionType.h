#pragma once

#include <cstdint>

namespace ovrix::sdk {

// How an object tracker finds one of its objects in the camera image.
enum class ObjectTrackerRecognitionType : std::int32_t {
    // Aligned with the pose the app passes (updateAlignmentPose); for collections of one object.
    Alignment = 0,
    // Recognized again from the stored map of the object.
    Relocalization = 1,
};

}  // namespace ovrix::sdk
