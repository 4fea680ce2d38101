/*
 * Checks the targets and computes the cross-entropy derivative, either from one-hot matrices or
 * from class labels. loss then reads its log terms back out of that derivative rather than from P,
 * so it reflects the last evaluate.
 */
#include "engine/nn/MultiClassEntropy.h"

#include <cmath>
#include <stdexcept>

namespace MiniDNN {

namespace {

const char kMultiBadDimension[] = "[class MultiClassEntropy]: Target data have incorrect dimension";
const char kMultiNegative[] = "[class MultiClassEntropy]: Target data must be non-negative";

}  // namespace

void MultiClassEntropy::check_target_data(const Matrix& target) {
    // A matrix with no columns passes. With no rows, every column counts zero ones and throws.
    for (Eigen::Index j = 0; j < target.cols(); ++j) {
        int ones = 0;
        for (Eigen::Index i = 0; i < target.rows(); ++i) {
            const Scalar value = target(i, j);
            if (value != Scalar(0) && value != Scalar(1)) {
                throw std::invalid_argument("[class MultiClassEntropy]: Target data should only contain zero or one");
            }
            ones += value == Scalar(1) ? 1 : 0;
        }
        if (ones != 1) {
            throw std::invalid_argument(
                "[class MultiClassEntropy]: Each column of target data should only contain one \"1\"");
        }
    }
}

// Only the sign can be checked here: the upper bound needs P's row count, which evaluate checks.
void MultiClassEntropy::check_target_data(const IntegerVector& target) {
    if ((target.array() < 0).any()) {
        throw std::invalid_argument(kMultiNegative);
    }
}

void MultiClassEntropy::evaluate(const Matrix& prev_layer_data, const Matrix& target) {
    if (target.rows() != prev_layer_data.rows() || target.cols() != prev_layer_data.cols()) {
        throw std::invalid_argument(kMultiBadDimension);
    }
    _input_derivatives.resize(prev_layer_data.rows(), prev_layer_data.cols());
    // Example: Y column (0, 1, 0) and P column (0.2, 0.5, 0.3) give D = (-0, -2, -0). The zero
    // entries are -0, not negative, so loss skips them.
    _input_derivatives.array() = -target.array() / prev_layer_data.array();
}

void MultiClassEntropy::evaluate(const Matrix& prev_layer_data, const IntegerVector& target) {
    if (target.size() != prev_layer_data.cols()) {
        throw std::invalid_argument(kMultiBadDimension);
    }
    // A label names the row it sets: one outside P would address an entry outside D.
    for (Eigen::Index j = 0; j < target.size(); ++j) {
        if (target[j] < 0) {
            throw std::invalid_argument(kMultiNegative);
        }
        if (target[j] >= prev_layer_data.rows()) {
            throw std::invalid_argument(kMultiBadDimension);
        }
    }
    _input_derivatives.setZero(prev_layer_data.rows(), prev_layer_data.cols());
    for (Eigen::Index j = 0; j < target.size(); ++j) {
        _input_derivatives(target[j], j) = -1 / prev_layer_data(target[j], j);
    }
}

Scalar MultiClassEntropy::loss() const {
    Scalar sum = 0;
    // For the true class, d = -1/p and ln(-d) = -ln p. Example: d = -2 adds ln 2 (about 0.693).
    // Entries that are zero or positive add nothing.
    for (Eigen::Index i = 0; i < _input_derivatives.size(); ++i) {
        const Scalar d = _input_derivatives.data()[i];
        if (d < 0) {
            sum += std::log(-d);
        }
    }
    return sum / static_cast<Scalar>(_input_derivatives.cols());
}

}  // namespace MiniDNN
