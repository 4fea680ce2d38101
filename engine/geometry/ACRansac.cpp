#include "engine/geometry/ACRansac.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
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

namespace {

// An unsigned key that orders as the float does (every NaN aside): negative values' bits
// reversed, positive ones' above them.
std::uint32_t orderKey(float value) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return (bits & 0x80000000u) != 0 ? ~bits : bits | 0x80000000u;
}

float fromOrderKey(std::uint32_t key) {
    const std::uint32_t bits = (key & 0x80000000u) != 0 ? key & 0x7fffffffu : ~key;
    float value = 0.0f;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Ascending: least significant digit first over the two upper bytes (sign, exponent and the
// leading mantissa bits), a pass whose byte is the same in every key skipped, then an insertion
// sort over the whole keys. Keys that share their upper half lie within a 128th of an octave of
// each other and are few, so the last step moves little, and two passes over 256 counts each
// cost far less than four. Should many keys crowd into such a sliver all the same, the insertion
// gives up after moving 16 keys per key and std::sort finishes: never quadratic time.
// `scratch` (as long as `keys`) is overwritten.
void radixSort(std::uint32_t* keys, std::uint32_t* scratch, std::size_t count) {
    std::uint32_t counts[2][256] = {};
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t key = keys[i];
        ++counts[0][(key >> 16) & 0xffu];
        ++counts[1][key >> 24];
    }
    std::uint32_t* from = keys;
    std::uint32_t* to = scratch;
    for (int pass = 0; pass < 2; ++pass) {
        const int shift = 16 + 8 * pass;
        std::uint32_t* offsets = counts[pass];
        if (offsets[(from[0] >> shift) & 0xffu] == count) {
            continue;
        }
        std::uint32_t sum = 0;
        for (int bucket = 0; bucket < 256; ++bucket) {
            const std::uint32_t size = offsets[bucket];
            offsets[bucket] = sum;
            sum += size;
        }
        for (std::size_t i = 0; i < count; ++i) {
            to[offsets[(from[i] >> shift) & 0xffu]++] = from[i];
        }
        std::swap(from, to);
    }
    if (from != keys) {
        std::copy(from, from + count, keys);
    }
    const std::size_t budget = 16 * count;
    std::size_t moved = 0;
    for (std::size_t i = 1; i < count; ++i) {
        const std::uint32_t key = keys[i];
        std::size_t j = i;
        for (; j > 0 && keys[j - 1] > key; --j) {
            keys[j] = keys[j - 1];
        }
        keys[j] = key;
        moved += i - j;
        if (moved > budget) {
            std::sort(keys, keys + count);
            return;
        }
    }
}

}  // namespace

bool ACRansac::computeInliersAndNumFalseAlarms(std::vector<bool>& inliers, std::pair<float, float>& best) {
    const int n = numPoints;
    const int s = sampleSize;
    // Until residuals for all n correspondences have arrived there is nothing to score.
    if (n < 0 || residuals.size() != static_cast<std::size_t>(n) || s > n) {
        return false;
    }

    // The NFA needs the residuals' values in order, not which point has which: the values alone
    // are ordered (NaNs set apart, after every number), far cheaper than (value, index) pairs.
    _keys.resize(residuals.size());
    _keyScratch.resize(residuals.size());
    std::size_t numbers = 0;
    for (const float residual : residuals) {
        if (!std::isnan(residual)) {
            _keys[numbers++] = orderKey(residual);
        }
    }
    if (numbers > 0) {
        radixSort(_keys.data(), _keyScratch.data(), numbers);
    }

    // A count below 1 has no k-th residual to read. An NFA of +inf or NaN (an infinite or
    // NaN residual) is never kept: past the numbers, or past an infinite residual once a
    // further point has to fit, no count can be.
    double bestNfa = std::numeric_limits<double>::infinity();
    int bestK = 0;
    float lastResidual = std::numeric_limits<float>::quiet_NaN();
    double lastLog = 0.0;
    const int counted = static_cast<int>(numbers);
    // Read once: the logarithm's call would otherwise have every member read again after it.
    const std::uint32_t* keys = _keys.data();
    const double* combiN = logCombiN.data();
    const double* combiK = logCombiK.data();
    const double e0 = logE0;
    const double alpha0 = logAlpha0;
    const int exponent = errorExponent;
    for (int k = std::max(s, 1); k <= counted; ++k) {
        const float residual = fromOrderKey(keys[k - 1]);
        if (k > s && exponent > 0 && residual == std::numeric_limits<float>::infinity()) {
            break;
        }
        // Equal residuals, common among the outliers' far ends, share their logarithm.
        if (!(residual == lastResidual)) {
            lastResidual = residual;
            lastLog = std::log10(std::max(static_cast<double>(residual), kResidualResolution) + DBL_EPSILON);
        }
        // At k = s no further point has to fit, whatever the residual.
        const double fit =
            k == s ? 0.0 : static_cast<double>(k - s) * (alpha0 + static_cast<double>(exponent) * lastLog);
        const double nfa = e0 + fit + combiN[k] + combiK[k];
        if (nfa < bestNfa) {
            bestNfa = nfa;
            bestK = k;
        }
    }
    if (bestK == 0) {
        return false;
    }

    const float threshold = fromOrderKey(_keys[bestK - 1]);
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

    // The inliers are the bestK smallest residuals: every one at or below the threshold. A run
    // of equal residuals never straddles the best count: along the run each further point
    // changes the NFA by an amount that falls with k (the fit term's step is fixed, the
    // binomial ratios fall), so its smallest value lies at one end of the run, and taking its
    // first point alone costs more than stopping before it, as the threshold then rises for
    // every earlier point too. Which of equal residuals count never has to be decided.
    inliers.assign(static_cast<std::size_t>(n), false);
    for (int i = 0; i < n; ++i) {
        inliers[static_cast<std::size_t>(i)] = residuals[static_cast<std::size_t>(i)] <= threshold;
    }
    return true;
}

}  // namespace keldra
