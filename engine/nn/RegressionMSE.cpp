/*
 * The mean squared error output: loss() reads the derivatives kept by the latest evaluate(), so
 * evaluate must run first.
 */
#include "engine/nn/RegressionMSE.h"

#include <stdexcept>

namespace MiniDNN {

void RegressionMSE::evaluate(const Matrix& prev_layer_data, const Matrix& target) {
    if (target.rows() != prev_layer_data.rows() || target.cols() != prev_layer_data.cols()) {
        throw std::invalid_argument("[class RegressionMSE]: Target data have incorrect dimension");
    }
    _input_derivatives.resize(prev_layer_data.rows(), prev_layer_data.cols());
    _input_derivatives.noalias() = prev_layer_data - target;
}

Scalar RegressionMSE::loss() const {
    // Example: one observation with D = (1, 2) gives 0.5 x 5 / 1 = 2.5.
    return Scalar(0.5) * _input_derivatives.squaredNorm() / static_cast<Scalar>(_input_derivatives.cols());
}

}  // namespace MiniDNN
