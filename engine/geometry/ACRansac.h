#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace keldra {

// Scores one candidate model against all correspondences by the a-contrario criterion: for
// every inlier count k it takes the k smallest residuals as the inliers and evaluates the
// number of false alarms (NFA) of that hypothesis, in base-10 logarithms:
//
//   NFA(k) = log10(modelsPerSample (n - s))
//            + (k - s) (logAlpha0 + errorExponent log10(max(r(k), kResidualResolution)))
//            + log10 C(n, k) + log10 C(k, s)
//
// with r(1) <= ... <= r(n) the sorted residuals and s the sample size. The count with the
// smallest NFA fixes the inlier set and the threshold r(k); no threshold is given in advance.
//
// The caller fits the models and keeps the running best (NFA, threshold) pair, starting at
// (+inf, +inf); per model: setResiduals, then computeInliersAndNumFalseAlarms. The binomial
// tables depend on (n, s) only, so one instance scores every sample of an estimation, and
// prepare() reuses its storage for the next (n, s). One thread at a time.
class ACRansac {
public:
    // Sets up for n = numPoints correspondences and samples of sampleSize; a numPoints below 0
    // leaves the tables empty until residuals arrive.
    ACRansac(int numPoints, int sampleSize, int modelsPerSample, int errorExponent, double logAlpha0);

    // Sets the instance up again as the constructor does, keeping the memory of its tables and
    // residuals; the residuals are emptied.
    void prepare(int numPoints, int sampleSize, int modelsPerSample, int errorExponent, double logAlpha0);

    // Refills the tables for s = sampleSize and n = numPoints: logCombiN[k] = log10 C(n, k) and
    // logCombiK[k] = log10 C(k, s) for k > s (0 otherwise, and everywhere when s < 1). Tables
    // shorter than n + 1 entries are grown first. A numPoints below 0 does nothing.
    void precomputeLogCombiLUTs(int sampleSize, int numPoints);

    // Takes the residuals of the model to score, one per correspondence in correspondence order.
    // A count other than n prints one warning line to standard output and sets the instance up
    // for the new count.
    void setResiduals(const std::vector<float>& residuals);

    // Scores the current residuals. Accepts the model only when it is meaningful (its smallest
    // NFA below 0), better than the incoming best (its NFA strictly below best.first, or equal
    // to it with a threshold strictly below best.second) and its threshold r(k) strictly below
    // 70; then best becomes (NFA, r(k)) and `inliers` n flags, true for the k smallest
    // residuals. Otherwise returns false and leaves both alone. Counts k run from max(s, 1) to
    // n; of equal NFAs the smaller k wins. A NaN residual sorts after every number, so it never
    // lies among the inliers.
    bool computeInliersAndNumFalseAlarms(std::vector<bool>& inliers, std::pair<float, float>& best);

    // A threshold at or above this (in the residuals' unit, pixels) rejects the model.
    static constexpr float kMaxThreshold = 70.0f;

    // A residual below this many pixels counts as this many in the NFA. Reprojection distances
    // are single precision over image coordinates of hundreds to thousands of pixels, where a
    // unit in the last place is 3e-5 to 2.4e-4 px: below a thousandth of a pixel a residual is
    // rounding. Taken as it is, an exact 0 would weigh as a chance fit of 10^-31, and the points
    // a model happens to reproject without rounding would outscore all the others it fits as
    // well. Measured points lie far above this; the threshold reported stays the residual.
    static constexpr double kResidualResolution = 1e-3;

    std::vector<float> residuals;
    std::int32_t numPoints = 0;
    std::int32_t sampleSize = 0;
    std::int32_t modelsPerSample = 0;
    std::vector<double> logCombiN;
    std::vector<double> logCombiK;
    double logAlpha0 = 0.0;
    double logE0 = 0.0;
    std::int32_t errorExponent = 0;

private:
    void resizeTables();
    void computeLogE0();

    // Working storage kept between calls so that scoring allocates nothing once warm.
    std::vector<double> _log10Table;
    // The residuals as keys that order as their values do, sorted, and the sort's second buffer.
    std::vector<std::uint32_t> _keys;
    std::vector<std::uint32_t> _keyScratch;
};

}  // namespace keldra
