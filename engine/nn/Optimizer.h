#pragma once

#include "engine/nn/Types.h"

#include <Eigen/Core>

namespace MiniDNN {

// Training: changes a layer's parameters from their derivatives. A layer hands each of its
// parameter arrays over as a flat vector together with the derivatives of the same length.
class Optimizer {
public:
    virtual ~Optimizer() = default;

    virtual void update(const Eigen::Map<const Vector>& derivatives, Eigen::Map<Vector>& parameters) = 0;
};

}  // namespace MiniDNN
