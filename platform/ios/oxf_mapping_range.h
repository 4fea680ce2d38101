#pragma once

// A range of values and the linear map from one range onto another.

struct oxf_mapping_range {
    float minimum;
    float maximum;
};

oxf_mapping_range OXFMappingRangeMake(float minimum, float maximum);

// `value` moved from `from` onto `to` linearly, in single precision and without clamping: a
// value outside `from` lands outside `to`; equal bounds of `from` give a result that is not
// finite.
float mapValueFromRangeToRange(float value, oxf_mapping_range from, oxf_mapping_range to);
