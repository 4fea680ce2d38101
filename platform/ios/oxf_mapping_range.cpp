/*
 * Builds ranges and maps values linearly between them.
 */
#include "platform/ios/oxf_mapping_range.h"

oxf_mapping_range OXFMappingRangeMake(float minimum, float maximum) {
    return oxf_mapping_range{minimum, maximum};
}

float mapValueFromRangeToRange(float value, oxf_mapping_range from, oxf_mapping_range to) {
    // For example, 5 mapped from [0, 10] onto [100, 200] gives 150.
    return ((to.maximum - to.minimum) * (value - from.minimum)) / (from.maximum - from.minimum) + to.minimum;
}
