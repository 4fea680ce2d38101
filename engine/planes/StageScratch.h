#pragma once

#include "engine/planes/MarkedPoints.h"

#include <cstdint>
#include <vector>

namespace recon {

// Working sets and lists the stages of one run reuse from call to call, so that repeated region
// growing and merging keep their storage.
struct StageScratch {
    MarkedPoints inliers;    // the inliers of the plane being grown or tested against
    MarkedPoints newcomers;  // points a growing step added
    MarkedPoints listed;     // points already in one of the plane's lists
    std::vector<std::int32_t> candidates;
    std::vector<std::int32_t> added;
    std::vector<std::int32_t> degrees;
    std::vector<std::int32_t> peel;
};

}  // namespace recon
