#pragma once

#include <cstdint>

namespace keldra {

// Settings of one least-squares run. The caller fills a record, makes a minimiser from it
// (Minimizer::create reads only `minimizerType`) and passes the same record to `minimize`.
// Copied by value.
//
// Fields `spare1` to `maxInvalidSteps` form the trust-region block, which every run copies into
// its minimiser before its Levenberg-Marquardt iterations. Other names of the same fields:
// maxRadius = maxTrustRegionRadius, smoothRadiusUpdate = adaptiveRadiusUpdate,
// useReferenceQuality = useNonmonotonicSteps, maxNonmonotonicSteps =
// maxConsecutiveNonmonotonicSteps, maxInvalidSteps = maxConsecutiveInvalidSteps, initialRadius =
// initialTrustRegionRadius, levMarStartIteration = irlsSplit, irlsRadius = irlsDamping.
struct Options {
    // ---- trust-region block ----
    float spare1 = 1e-8f;  // carried; nothing reads the spare fields
    float spare2 = 1e-6f;
    // Upper bound of the trust-region radius after an accepted step.
    float maxRadius = 1e15f;
    float spare3 = 1e-15f;
    float spare4 = 2.0f;
    // A step is accepted when its quality exceeds this (with acceptByStepQuality).
    float minRelativeDecrease = 1e-3f;
    float spare5 = 1e-6f;
    float spare6 = 1e-6f;
    // true: after an accepted step of quality q the radius is divided by
    // max(1/3, 1 - (2q - 1)^3); false: it is halved.
    bool smoothRadiusUpdate = true;
    // true: accept by step quality; false: accept any candidate of lower cost.
    bool acceptByStepQuality = true;
    // true: the step quality is the larger of the relative decrease and the decrease against
    // the reference cost (nonmonotonic steps); false: the relative decrease alone.
    bool useReferenceQuality = true;
    // Accepted steps in a row that did not lower the minimum cost after which the reference
    // cost is renewed.
    std::int32_t maxNonmonotonicSteps = 0;
    // Steps in a row whose model predicts no decrease (or whose linear system has no
    // solution) after which the run stops.
    std::int32_t maxInvalidSteps = 5;

    // ---- read by the run itself ----
    // 0: dense Jacobian and dense Cholesky solver; 1: the problem is reordered by parameter
    // groups and solved with the Schur-complement solver; any other value counts as 0.
    std::int32_t linearSolverType = 0;
    // Stop (termination 0) when 0 < gradient norm < gradientTolerance.
    float gradientTolerance = 1e-10f;
    // Stop (termination 1) when |step| < parameterTolerance * (|x| + parameterTolerance).
    float parameterTolerance = 1e-8f;
    // Stop (termination 2) when |step| < minStepNorm.
    float minStepNorm = 1e-12f;
    // Stop (termination 3) when the cost is below this: the single-precision epsilon, 2^-23.
    float minCost = 1.1920929e-7f;
    // Stop (termination 4) when a candidate changes the cost by less than this times the cost.
    float functionTolerance = 1e-6f;
    // Trust-region radius of the first Levenberg-Marquardt step.
    float initialRadius = 1e4f;
    // Iteration limit; a Levenberg-Marquardt run makes at most maxIterations - 1 solves.
    std::int32_t maxIterations = 50;
    // 0: Levenberg-Marquardt; 1: iteratively reweighted least squares, then
    // Levenberg-Marquardt; any other value counts as 0.
    std::int32_t minimizerType = 0;
    // Reweighted minimiser: its reweighting phase runs while the iteration number is below
    // maxIterations - levMarStartIteration, its Levenberg-Marquardt phase counts from
    // levMarStartIteration up to maxIterations.
    std::int32_t levMarStartIteration = 0;
    // Reweighted minimiser: the fixed radius of every reweighting step.
    float irlsRadius = 10.0f;
    // Progress lines on standard output.
    bool verbose = false;
};

}  // namespace keldra
