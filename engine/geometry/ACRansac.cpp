#include "engine/geometry/ACRansac.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <limits>

namespace keldra {

ACRansac::ACRansac(int numPoints, int sampleSize, int modelsPerSample, int errorExponent, double logAlpha0) {
    prepare(numPoints, sampleSize, modelsPerSample, errorExponent, logAlpha0);
}

void ACRansac::prepare(int numPoints, int sampleSize, int modelsPerSample, int errorExponent, double logAlpha0) {
    this->numPoints = numPoints;
    this->sampleSize = sampleSize;
    this->modelsPerSample = modelsPerSample;
    this->errorExponent = errorExponent;
    this->logAlpha0 = logAlpha0;
    residuals.clear();
    computeLogE0();
    logCombiN.assign(numPoints >= 0 ? static_cast<std::size_t>(numPoints) + 1 : 0, 0.0);
    logCombiK.assign(logCombiN.size(), 0.0);
    precomputeLogCombiLUTs(sampleSize, numPoints);
}

void ACRansac::computeLogE0() {
    logE0 = std::log10(static_cast<double>(modelsPerSample) *
                       (static_cast<double>(numPoints) - static_cast<double>(sampleSize)));
}

void ACRansac::resizeTables() {
    const std::size_t entries = numPoints >= 0 ? static_cast<std::size_t>(numPoints) + 1 : 0;
    logCombiN.resize(entries, 0.0);
    logCombiK.resize(entries, 0.0);
}

void ACRansac::precomputeLogCombiLUTs(int sampleSize, int numPoints) {
    if (numPoints < 0) {
        return;
    }
    const std::size_t entries = static_cast<std::size_t>(numPoints) + 1;
    if (logCombiN.size() < entries) {
        logCombiN.resize(entries, 0.0);
    }
    if (logCombiK.size() < entries) {
        logCombiK.resize(entries, 0.0);
    }

    _log10Table.resize(entries);
    _log10Table[0] = 0.0;  // never read
    for (int i = 1; i <= numPoints; ++i) {
        _log10Table[i] = std::log10(static_cast<double>(i));
    }

    // log10 C(m, k) as the sum over i = 1 .. min(k, m - k) of log10(m - i + 1) - log10(i).
    // For m = n the sums for k = 1, 2, ... are prefixes of one another, so they are built up
    // term by term (the same additions in the same order as summing each one afresh), and
    // C(n, k) = C(n, n - k) gives the upper half.
    const int n = numPoints;
    double prefix = 0.0;
    logCombiN[0] = 0.0;
    for (int k = 1; k < n; ++k) {
        if (k <= n - k) {
            prefix += _log10Table[n - k + 1] - _log10Table[k];
            logCombiN[k] = prefix;
        } else {
            logCombiN[k] = logCombiN[n - k];
        }
    }
    logCombiN[n] = 0.0;

    const int s = sampleSize;
    for (int k = 0; k <= n; ++k) {
        double sum = 0.0;
        if (s >= 1 && k > s) {
            const int terms = std::min(s, k - s);
            for (int i = 1; i <= terms; ++i) {
                sum += _log10Table[k - i + 1] - _log10Table[i];
            }
        }
        logCombiK[k] = sum;
    }
}

void ACRansac::setResiduals(const std::vector<float>& residuals) {
    this->residuals.assign(residuals.begin(), residuals.end());
    const auto count = static_cast<std::int32_t>(residuals.size());
    if (count == numPoints) {
        return;
    }
    std::fputs("Warning: number of residuals given to AC Ransac differ from number of points - LUTs will be "
               "recomputed\n",
               stdout);
    numPoints = count;
    resizeTables();
    computeLogE0();
    precomputeLogCombiLUTs(sampleSize, numPoints);
}

bool ACRansac::computeInliersAndNumFalseAlarms(std::vector<bool>& inliers, std::pair<float, float>& best) {
    const int n = numPoints;
    const int s = sampleSize;
    // Until residuals for all n correspondences have arrived there is nothing to score.
    if (n < 0 || residuals.size() != static_cast<std::size_t>(n) || s > n) {
        return false;
    }

    _sorted.resize(residuals.size());
    for (int i = 0; i < n; ++i) {
        _sorted[i] = {residuals[i], i};
    }
    // Numbers in ascending order, every NaN after them: NaN has no place in an ordering by <,
    // so the NaNs are set apart before the numbers are sorted.
    const auto numbersEnd = std::partition(_sorted.begin(), _sorted.end(),
                                           [](const std::pair<float, std::int32_t>& p) { return !std::isnan(p.first); });
    std::sort(_sorted.begin(), numbersEnd,
              [](const std::pair<float, std::int32_t>& a, const std::pair<float, std::int32_t>& b) {
                  return a.first < b.first;
              });

    // A count below 1 has no k-th residual to read. An NFA of +inf or NaN (an infinite or
    // NaN residual) is never kept.
    double bestNfa = std::numeric_limits<double>::infinity();
    int bestK = 0;
    for (int k = std::max(s, 1); k <= n; ++k) {
        const double r = static_cast<double>(_sorted[k - 1].first);
        // At k = s no further point has to fit, whatever the residual.
        const double fit = k == s ? 0.0
                                  : static_cast<double>(k - s) *
                                        (logAlpha0 + static_cast<double>(errorExponent) *
                                                         std::log10(std::max(r, kResidualResolution) + DBL_EPSILON));
        const double nfa = logE0 + fit + logCombiN[k] + logCombiK[k];
        if (nfa < bestNfa) {
            bestNfa = nfa;
            bestK = k;
        }
    }
    if (bestK == 0) {
        return false;
    }

    const float threshold = _sorted[bestK - 1].first;
    // Below 0 the model is meaningful: fewer than one false alarm is expected of it. Against
    // an equal NFA the tighter threshold wins: when the sample is every point no outlier is left
    // to count against a model, every NFA is -inf, and only the threshold still tells a better
    // model from a worse one.
    const double incoming = static_cast<double>(best.first);
    const bool better = bestNfa < incoming || (bestNfa == incoming && threshold < best.second);
    if (!(bestNfa < 0.0) || !better || !(threshold < kMaxThreshold)) {
        return false;
    }
    best.first = static_cast<float>(bestNfa);
    best.second = threshold;
    inliers.assign(static_cast<std::size_t>(n), false);
    for (int i = 0; i < bestK; ++i) {
        inliers[_sorted[i].second] = true;
    }
    return true;
}

}  // namespace keldra
