#pragma once

#include "engine/optimization/Summary.h"

namespace keldra::test {

// A summary as the minimisers' callers hand it in: no iteration counted yet.
inline Summary resetSummary() {
    Summary summary;
    summary.iterations = 0;
    return summary;
}

}  // namespace keldra::test
