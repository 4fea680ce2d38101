/*
 * Turns the public API's integer codes into the SDK's tracker efficiency mode, plane filter and
 * plane type, and the SDK's (minimum, maximum) pair into OXExtent. No function keeps any state
 * between calls.
 */
#include "api/tracking/OXTypeConverter.h"

using ovrix::sdk::PlaneFilter;
using ovrix::sdk::TrackerEfficiencyMode;

TrackerEfficiencyMode OXTypeConverter::convertTrackerEfficiencyMode(NSUInteger trackerEfficiencyMode) {
    return trackerEfficiencyMode == 0 ? TrackerEfficiencyMode::HighAccuracy : TrackerEfficiencyMode::EnergySaving;
}

PlaneFilter OXTypeConverter::convertPlaneFilter(NSUInteger planeFilter) {
    static constexpr struct {
        NSUInteger bit;
        PlaneFilter kinds;
    } kBits[] = {
        {1, PlaneFilter::HorizontalUpward}, {2, PlaneFilter::HorizontalDownward}, {4, PlaneFilter::Horizontal},
        {8, PlaneFilter::Vertical},         {16, PlaneFilter::Arbitrary},         {32, PlaneFilter::Any},
    };
    // Starting from no kinds, an input with none of the six bits, such as 0 or 64, yields the
    // empty filter. Bits are OR-ed, so 9 (1|8) gives HorizontalUpward | Vertical.
    auto filter = static_cast<PlaneFilter>(0);
    for (const auto& entry : kBits) {
        if ((planeFilter & entry.bit) != 0) {
            filter |= entry.kinds;
        }
    }
    return filter;
}

NSUInteger OXTypeConverter::convertPlaneType(int planeType) {
    // Example: 2 stays 2, while 0, 4 and -1 all give 0.
    return planeType >= 1 && planeType <= 3 ? static_cast<NSUInteger>(planeType) : 0;
}

OXExtent OXTypeConverter::convertExtent(const std::pair<float, float>& extent) {
    return OXExtent{extent.first, extent.second};
}
