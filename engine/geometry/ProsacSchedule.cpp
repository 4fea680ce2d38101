#include "engine/geometry/ProsacSchedule.h"

#include <cmath>

namespace keldra {

namespace {

// -ln(0.001): at most a one-in-a-thousand chance that every sample held an outlier.
constexpr double kLogFailureChance = 6.9077681536682869;

}  // namespace

ProsacSchedule::ProsacSchedule(int matchCount, int budget) : _matchCount(matchCount) {
    const double n = matchCount;
    _poolSamples = static_cast<double>(budget) * 4.0 / n * 3.0 / (n - 1.0) * 2.0 / (n - 2.0) * 1.0 / (n - 3.0);
}

void ProsacSchedule::nextSample() {
    ++_sample;
    if (_poolSize < _matchCount && _sample > _poolTurn) {
        const double grown = (_poolSize + 1) * _poolSamples / (_poolSize - 3);
        _poolTurn += std::ceil(grown - _poolSamples);
        _poolSamples = grown;
        ++_poolSize;
    }
}

int ProsacSchedule::sampleLimit(int budget, double inlierRatio) {
    const double logOutlierChance = std::log(1.0 - inlierRatio * inlierRatio * inlierRatio * inlierRatio);
    if (logOutlierChance < 0.0 && -logOutlierChance * budget > kLogFailureChance) {
        return roundSampleCount(kLogFailureChance / -logOutlierChance);
    }
    return budget;
}

int ProsacSchedule::roundSampleCount(double samples) {
    // The default rounding mode rounds halfway cases to even; the value lies below the budget.
    return static_cast<int>(std::nearbyint(samples));
}

}  // namespace keldra
