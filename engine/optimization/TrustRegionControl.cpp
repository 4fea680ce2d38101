/*
 * Keeps the cost and radius state of a nonmonotonic trust-region run. restart clears it and start
 * seeds every cost with the first one. Each step is then scored by quality and tested by accepts,
 * and goes to accept or reject, which return the next radius. accept tracks the lowest cost so far
 * and the highest cost since it; once maxNonmonotonicSteps accepted steps in a row fail to lower
 * the minimum, the reference cost moves to that highest cost.
 */
#include "engine/optimization/TrustRegionControl.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace keldra {

void TrustRegionControl::restart() {
    currentCost = FLT_MAX;
    referenceCost = FLT_MAX;
    minimumCost = FLT_MAX;
    candidateCost = FLT_MAX;
    referenceModelChange = 0.0f;
    candidateModelChange = 0.0f;
    decreaseFactor = 2.0f;
    nonmonotonicSteps = 0;
}

void TrustRegionControl::start(float cost) {
    currentCost = cost;
    referenceCost = cost;
    minimumCost = cost;
    candidateCost = cost;
}

float TrustRegionControl::quality(float candidate, float modelChange) const {
    const float relative = (currentCost - candidate) / modelChange;
    const float againstReference = (referenceCost - candidate) / (referenceModelChange + modelChange);
    // Example: current 10, candidate 9, modelChange 2 gives 0.5; with reference 12 and
    // referenceModelChange 2 the reference ratio is 3 / 4 = 0.75, which wins when
    // useReferenceQuality is set.
    return trustRegion.useReferenceQuality && againstReference > relative ? againstReference : relative;
}

bool TrustRegionControl::accepts(float stepQuality, float candidate) const {
    if (std::isnan(stepQuality)) {
        return false;
    }
    return trustRegion.acceptByStepQuality ? stepQuality > trustRegion.minRelativeDecrease : candidate < currentCost;
}

float TrustRegionControl::accept(float candidate, float modelChange, float stepQuality, float radius) {
    currentCost = candidate;
    if (trustRegion.smoothRadiusUpdate) {
        // Quality 1 gives t = 1, so the divisor clamps to 1/3 and the radius triples; quality 0.5
        // gives t = 0 and leaves it unchanged.
        const float t = 2.0f * stepQuality - 1.0f;
        radius /= std::max(1.0f - t * t * t, 1.0f / 3.0f);
    } else {
        radius *= 0.5f;
    }
    radius = std::min(radius, trustRegion.maxRadius);
    decreaseFactor = 2.0f;

    referenceModelChange += modelChange;
    candidateModelChange += modelChange;
    if (candidate < minimumCost) {
        minimumCost = candidate;
        nonmonotonicSteps = 0;
        candidateCost = candidate;
        candidateModelChange = 0.0f;
    } else {
        ++nonmonotonicSteps;
        if (candidate > candidateCost) {
            candidateCost = candidate;
            candidateModelChange = 0.0f;
        }
    }
    // Reached only on the exact count, so the reference moves once per streak.
    if (nonmonotonicSteps == trustRegion.maxNonmonotonicSteps) {
        referenceCost = candidateCost;
        referenceModelChange = candidateModelChange;
    }
    return radius;
}

float TrustRegionControl::reject(float radius) {
    // From radius 8 with factor 2: 4, then 1, then 0.125 as the factor becomes 4, 8, 16.
    radius /= decreaseFactor;
    decreaseFactor *= 2.0f;
    return radius;
}

}  // namespace keldra
