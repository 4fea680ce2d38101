#pragma once

#include <TooN/se3.h>

#include <cstdint>
#include <vector>

namespace keldra {

// Estimates the metric scale between two descriptions of one camera motion: poses from an
// external source (the platform's own tracking, metric) and poses from the engine's tracker
// (arbitrary map scale). Per frame the owner adds a pair of poses, asks for the scale and takes
// it only when checkObservability says the motion seen so far determines it.
//
// From the pairs' positions, with a and b the first and second positions less their means and n
// pairs: the spread S = sum a a^T / (n - 1) of the first positions and the cross-covariance
// C = sum b a^T / (n - 1). The two sets are expected to be related by a negative factor (the
// trackers pass the inverse external pose as the first pose), so scale = |<S, C>| / |C|^2 and
// the fit's residual is |S + scale C|^2 (<X, Y> the elementwise product sum, |X| the
// Frobenius norm).
class ScaleEstimator {
public:
    using Position = TooN::Vector<3, float>;
    using Matrix3 = TooN::Matrix<3, 3, float>;

    // `capacity`: the number of pairs kept; older ones are dropped.
    explicit ScaleEstimator(std::int32_t capacity);

    // Appends the first pose's translation and the second pose's translation rotated by the
    // first pose's rotation.
    void addPosition(const TooN::SE3<float>& first, const TooN::SE3<float>& second);

    // The scale of the pairs kept. A pair added since the last call is kept only when it widens
    // the spread of the first positions; otherwise it is dropped and the matrices stay as they
    // were. Asking again without a new pair changes nothing. 1.0 (and `scale` 1.0) with fewer
    // than two pairs or without any cross motion (C = 0), when no scale can be told.
    double calcScale();

    // Whether the last scale may be taken: at least two pairs, the spread and the cross motion
    // at least the thresholds (taken from `minSpreadValue` and `minCrossValue` at the first check
    // after construction or reset, raised to the values of every passed check after that), some
    // cross motion, and a fit residual of at most `maxResidual`. A residual above 2.0 means the
    // pairs do not describe one motion: the estimator resets itself and the check fails.
    bool checkObservability(double maxResidual, double minSpreadValue, double minCrossValue);

    // No pairs, zero matrices, `scale` 1.0, thresholds unset.
    void reset();

    std::int32_t capacity;
    double scale = 1.0;
    std::vector<Position> firstPositions;
    std::vector<Position> secondPositions;
    Matrix3 crossCovariance;  // C, row-major
    Matrix3 covariance;       // S, row-major
    double minSpread = -1.0;  // threshold on |S|^2; -1 until the first check
    double minCross = -1.0;   // threshold on |C|^2; -1 until the first check

private:
    bool pairAdded_ = false;  // since the last calcScale
};

}  // namespace keldra
