/*
 * Keeps two bounded lists of paired positions and fits one scale between them through a spread
 * matrix of the first positions and a cross-covariance of the second against the first.
 * addPosition appends a pair and marks it new. calcScale rebuilds the matrices only after a new
 * pair, and keeps that pair only if it widens the spread. checkObservability judges the matrices
 * and the scale left by the last calcScale, so it should follow that call. The thresholds persist
 * across checks until reset.
 */
#include "engine/optimization/ScaleEstimator.h"

#include <cmath>

namespace keldra {

namespace {

// The fit residual above which the pairs are taken to describe different motions.
constexpr double kResetResidual = 2.0;

// Squared Frobenius norm, summed in double.
double squaredNorm(const ScaleEstimator::Matrix3& m) {
    double sum = 0.0;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            sum += static_cast<double>(m(r, c)) * static_cast<double>(m(r, c));
        }
    }
    return sum;
}

double inner(const ScaleEstimator::Matrix3& x, const ScaleEstimator::Matrix3& y) {
    double sum = 0.0;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            sum += static_cast<double>(x(r, c)) * static_cast<double>(y(r, c));
        }
    }
    return sum;
}

// A capacity of zero or less leaves the list empty after each call, since the new entry is erased
// at once.
void appendBounded(std::vector<ScaleEstimator::Position>& list, const ScaleEstimator::Position& position,
                   std::int32_t capacity) {
    list.push_back(position);
    if (static_cast<std::int64_t>(list.size()) > capacity) {
        list.erase(list.begin());
    }
}

}  // namespace

ScaleEstimator::ScaleEstimator(std::int32_t capacity)
    : capacity(capacity), crossCovariance(TooN::Zeros), covariance(TooN::Zeros) {}

void ScaleEstimator::addPosition(const TooN::SE3<float>& first, const TooN::SE3<float>& second) {
    appendBounded(firstPositions, first.get_translation(), capacity);
    // Brings the second translation into the first pose's rotated frame before it is compared with
    // the first.
    appendBounded(secondPositions, first.get_rotation() * second.get_translation(), capacity);
    pairAdded_ = true;
}

double ScaleEstimator::calcScale() {
    const std::size_t n = firstPositions.size();
    // Leaves `scale` untouched on this early return.
    if (n < 2 || secondPositions.size() != n) {
        return 1.0;
    }
    if (pairAdded_) {
        pairAdded_ = false;
        Position meanFirst = TooN::Zeros;
        Position meanSecond = TooN::Zeros;
        for (std::size_t i = 0; i < n; ++i) {
            meanFirst += firstPositions[i];
            meanSecond += secondPositions[i];
        }
        meanFirst /= static_cast<float>(n);
        meanSecond /= static_cast<float>(n);
        Matrix3 cross = TooN::Zeros;
        Matrix3 spread = TooN::Zeros;
        for (std::size_t i = 0; i < n; ++i) {
            const Position a = firstPositions[i] - meanFirst;
            const Position b = secondPositions[i] - meanSecond;
            for (int r = 0; r < 3; ++r) {
                for (int c = 0; c < 3; ++c) {
                    cross(r, c) += b[r] * a[c];
                    spread(r, c) += a[r] * a[c];
                }
            }
        }
        // Divides by n - 1, so two pairs already give a defined average.
        const float degrees = static_cast<float>(n - 1);
        cross /= degrees;
        spread /= degrees;
        // Identical first positions give a zero spread, and 0 >= 0 then drops the newest pair.
        // Because the popped pair is the newest, the lists shrink back and the stored matrices
        // keep their values.
        if (squaredNorm(covariance) >= squaredNorm(spread)) {
            firstPositions.pop_back();
            secondPositions.pop_back();
        } else {
            crossCovariance = cross;
            covariance = spread;
        }
    }
    const double crossNorm = squaredNorm(crossCovariance);
    // The negated test also sends a NaN norm to 1.0.
    if (!(crossNorm > 0.0)) {
        scale = 1.0;
        return scale;
    }
    // Minimising |S + s C|^2 over s gives -<S, C> / |C|^2. For C = -S / 2 this is (|S|^2 / 2) /
    // (|S|^2 / 4) = 2, with residual 0.
    scale = std::abs(inner(covariance, crossCovariance) / crossNorm);
    return scale;
}

bool ScaleEstimator::checkObservability(double maxResidual, double minSpreadValue, double minCrossValue) {
    const std::size_t n = firstPositions.size();
    if (n < 2 || secondPositions.size() != n) {
        return false;
    }
    // The -1 sentinel marks the first check since construction or reset.
    if (minSpread == -1.0) {
        minSpread = minSpreadValue;
        minCross = minCrossValue;
    }
    const double spread = squaredNorm(covariance);
    const double cross = squaredNorm(crossCovariance);
    if (cross < minCross || spread < minSpread) {
        return false;
    }
    // |S + scale C|^2 expanded, which is valid because the fit expects <S, C> to be negative.
    const double residual = spread + 2.0 * scale * inner(covariance, crossCovariance) + scale * scale * cross;
    if (residual > kResetResidual) {
        reset();
        return false;
    }
    // Without cross motion there is no scale to accept, however well the spread alone "fits".
    if (residual <= maxResidual && cross > 0.0) {
        // Raising the thresholds means later checks need at least this much motion.
        minSpread = spread;
        minCross = cross;
        return true;
    }
    return false;
}

void ScaleEstimator::reset() {
    scale = 1.0;
    firstPositions.clear();
    secondPositions.clear();
    crossCovariance = TooN::Zeros;
    covariance = TooN::Zeros;
    minSpread = -1.0;
    minCross = -1.0;
    pairAdded_ = false;
}

}  // namespace keldra
