#pragma once

#include <cstdint>

namespace keldra {

// Outcome of one least-squares run, written by Minimizer::minimize. Callers reset it to
// (-1, -1, -1, 0, 5) before each run; `termination` keeps 5 unless a test ended the run.
struct Summary {
    // Why a run ended (`termination`, also called terminationType).
    static constexpr std::int32_t kGradientTolerance = 0;   // 0 < gradient norm < tolerance
    static constexpr std::int32_t kParameterTolerance = 1;  // step small against |x|
    static constexpr std::int32_t kMinimumStep = 2;         // step norm below minStepNorm
    static constexpr std::int32_t kMinimumCost = 3;         // cost below minCost
    static constexpr std::int32_t kFunctionTolerance = 4;   // candidate barely changed the cost
    // None of the above: iteration limit, abort, too many invalid steps (the reset value).
    static constexpr std::int32_t kNoTestMet = 5;

    float initialCost = -1.0f;
    float finalCost = -1.0f;
    // Largest absolute entry of the scaled gradient at the last linearisation point, as the
    // linear solver reports it; -1 from a solver that does not compute it.
    float gradientNorm = -1.0f;
    // The iteration number at which the run ended.
    std::int32_t iterations = -1;
    std::int32_t termination = kNoTestMet;
};

}  // namespace keldra
