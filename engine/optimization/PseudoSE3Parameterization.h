#pragma once

#include "engine/optimization/ParameterUpdateFunction.h"

#include <cstdint>

namespace keldra {

// Update rule of a pose block (translation t, then the angle-axis vector w of the rotation): the
// step's translation is added, its rotation part d is applied from the left,
// R(wNew) = R(d) R(w), which is the increment the pose terms' derivatives are taken by. The new
// rotation matrix is also written to `rotation` when it is set, so that the terms that read the
// pose's rotation from there see the rotation of the block just written.
class PseudoSE3Parameterization : public ParameterUpdateFunction {
public:
    static constexpr std::int32_t blockSize = 6;

    // `rotation`: 9 floats, row-major, shared with the pose's terms; may be null.
    explicit PseudoSE3Parameterization(float* rotation = nullptr);

    // The angle-axis vector written is rebuilt from the new matrix (length at most pi), so it may
    // differ from x's plus the step by a full turn while describing the same rotation.
    void parameterUpdate(const float* x, const float* delta, float* xNew) const override;

    float* rotation;
};

}  // namespace keldra
