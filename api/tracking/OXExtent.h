#pragma once

// An extent along one axis of a plane: the same two values, in the same order, as the SDK's
// (its minimum and maximum in the plane's own coordinates).

struct OXExtent {
    float min = 0;
    float max = 0;
};
