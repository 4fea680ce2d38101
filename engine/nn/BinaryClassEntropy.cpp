/*
 * Computes the binary cross-entropy output layer: the target checks throw on any value other than
 * 0 or 1, and both evaluate overloads walk P entry by entry through derivative and entryLoss,
 * filling _input_derivatives and _loss_value, which backprop_data and loss then return.
 */
#include "engine/nn/BinaryClassEntropy.h"

#include <cmath>
#include <stdexcept>

namespace MiniDNN {

namespace {

const char kBinaryBadTarget[] = "[class BinaryClassEntropy]: Target data should only contain zero or one";
const char kBinaryBadDimension[] = "[class BinaryClassEntropy]: Target data have incorrect dimension";

}  // namespace

void BinaryClassEntropy::check_target_data(const Matrix& target) {
    // Exact comparison, so a target such as 0.999 is rejected.
    if (!((target.array() == Scalar(0)) || (target.array() == Scalar(1))).all()) {
        throw std::invalid_argument(kBinaryBadTarget);
    }
}

void BinaryClassEntropy::check_target_data(const IntegerVector& target) {
    if (!((target.array() == 0) || (target.array() == 1)).all()) {
        throw std::invalid_argument(kBinaryBadTarget);
    }
}

// With logits, the exponential is taken of -|p| only, so it never overflows; both branches are
// sigmoid(p) - y.
Scalar BinaryClassEntropy::derivative(Scalar p, Scalar y) const {
    if (_logit_input) {
        if (p < 0) {
            const Scalar e = std::exp(p);
            return -y + e / (1 + e);
        }
        const Scalar e = std::exp(-p);
        return (1 - y) - e / (1 + e);
    }
    // The gradients of -log(1 - p) and -log(p); for p = 0.8 and y = 1 this gives -1.25.
    return y < Scalar(0.5) ? 1 / (1 - p) : -1 / p;
}

Scalar BinaryClassEntropy::entryLoss(Scalar p, Scalar y) const {
    if (_logit_input) {
        // Both branches equal log(1 + e^p) - p y, with the exponent kept at or below zero; for p =
        // 0 and y = 1 the loss is log 2, about 0.693.
        return p < 0 ? -p * y + std::log(1 + std::exp(p)) : p * (1 - y) + std::log(1 + std::exp(-p));
    }
    return -std::log(y < Scalar(0.5) ? 1 - p : p);
}

void BinaryClassEntropy::evaluate(const Matrix& prev_layer_data, const Matrix& target) {
    if (target.rows() != prev_layer_data.rows() || target.cols() != prev_layer_data.cols()) {
        throw std::invalid_argument(kBinaryBadDimension);
    }
    // Resized before the loop writes by flat index, so a batch of a new size gets storage of the
    // matching shape.
    _input_derivatives.resize(prev_layer_data.rows(), prev_layer_data.cols());
    Scalar sum = 0;
    // The shapes were checked equal, so a flat index picks matching entries of P and Y.
    for (Eigen::Index i = 0; i < prev_layer_data.size(); ++i) {
        const Scalar p = prev_layer_data.data()[i];
        const Scalar y = target.data()[i];
        _input_derivatives.data()[i] = derivative(p, y);
        if (_compute_loss) {
            sum += entryLoss(p, y);
        }
    }
    // Averaged per column (observation), not per entry: 2 rows by 4 columns sums 8 losses and
    // divides by 4.
    _loss_value = _compute_loss ? sum / static_cast<Scalar>(prev_layer_data.cols()) : Scalar(0);
}

void BinaryClassEntropy::evaluate(const Matrix& prev_layer_data, const IntegerVector& target) {
    if (prev_layer_data.rows() != 1) {
        throw std::invalid_argument(
            "[class BinaryClassEntropy]: Only one response variable is allowed when class labels are used as "
            "target data");
    }
    if (target.size() != prev_layer_data.cols()) {
        throw std::invalid_argument(kBinaryBadDimension);
    }
    _input_derivatives.resize(1, prev_layer_data.cols());
    Scalar sum = 0;
    for (Eigen::Index j = 0; j < prev_layer_data.cols(); ++j) {
        const Scalar p = prev_layer_data(0, j);
        // Without logits a label is 0 or not: any other label counts as 1.
        const Scalar y = _logit_input ? static_cast<Scalar>(target[j]) : (target[j] == 0 ? Scalar(0) : Scalar(1));
        _input_derivatives(0, j) = derivative(p, y);
        if (_compute_loss) {
            sum += entryLoss(p, y);
        }
    }
    _loss_value = _compute_loss ? sum / static_cast<Scalar>(prev_layer_data.cols()) : Scalar(0);
}

}  // namespace MiniDNN
