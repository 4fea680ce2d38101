#pragma once

#include <cstdint>

namespace ovrix::universal_sdk {

class TargetProperties;

// The extended-tracking part of a target: whether it is under extended tracking and how well
// that goes, now and in the frame before (-2 for a target first seen).
class ExtendableTarget {
public:
    static constexpr std::int32_t kNoPreviousQuality = -2;

    ExtendableTarget() = default;
    explicit ExtendableTarget(const TargetProperties& properties);
    virtual ~ExtendableTarget() = default;

    bool extended = false;
    std::int32_t extendedTrackingQuality = -1;
    std::int32_t previousExtendedTrackingQuality = kNoPreviousQuality;

protected:
    ExtendableTarget(const ExtendableTarget&) = default;
    ExtendableTarget& operator=(const ExtendableTarget&) = default;
};

}  // namespace ovrix::universal_sdk
