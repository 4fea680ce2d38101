#pragma once

#include "engine/optimization/Options.h"

#include <cstdint>
#include <limits>

namespace keldra {

// Acceptance and radius bookkeeping of a nonmonotonic trust region, shared by the minimisers
// that step on normal equations of their own. The settings are the trust-region block of
// `Options` (maxRadius, minRelativeDecrease, smoothRadiusUpdate, acceptByStepQuality,
// useReferenceQuality, maxNonmonotonicSteps). A step is judged by its quality, the actual over
// the predicted cost decrease, measured also against a reference cost that may lie above the
// current one, so that a run can climb out of a narrow valley for a few steps.
struct TrustRegionControl {
    Options trustRegion;
    float currentCost = std::numeric_limits<float>::max();
    float referenceCost = std::numeric_limits<float>::max();
    float minimumCost = std::numeric_limits<float>::max();
    float candidateCost = std::numeric_limits<float>::max();
    // Predicted cost changes accumulated since the reference and the candidate cost were set.
    float referenceModelChange = 0.0f;
    float candidateModelChange = 0.0f;
    // Divides the radius at the next rejected step; doubles with every rejection in a row.
    float decreaseFactor = 2.0f;
    // Accepted steps in a row that did not lower the minimum cost.
    std::int32_t nonmonotonicSteps = 0;

    // Costs at the largest float, model changes 0, decrease factor 2, count 0.
    void restart();
    // A run's first cost: current, reference, minimum and candidate cost.
    void start(float cost);
    // The quality of a step to cost `candidate` whose linear model predicted the decrease
    // `modelChange`: the actual over the predicted decrease, or the same against the reference
    // cost when that is larger and useReferenceQuality is set.
    float quality(float candidate, float modelChange) const;
    // By quality above minRelativeDecrease, or (without acceptByStepQuality) by a lower cost;
    // never when the quality is NaN.
    bool accepts(float stepQuality, float candidate) const;
    // The bookkeeping of an accepted step; returns the radius for the next step.
    float accept(float candidate, float modelChange, float stepQuality, float radius);
    // A rejected step: returns the radius divided by the decrease factor, which doubles.
    float reject(float radius);
};

}  // namespace keldra
