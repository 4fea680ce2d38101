/*
 * Implements the pose update rule. The translation step is added elementwise. The rotation step's
 * matrix is multiplied onto the left of the current matrix. The product is copied to the shared
 * rotation buffer when one is set, and the block's angle-axis is rebuilt from it.
 */
#include "engine/optimization/PseudoSE3Parameterization.h"

#include "engine/optimization/Rotation.h"

namespace keldra {

PseudoSE3Parameterization::PseudoSE3Parameterization(float* rotation) : rotation(rotation) {}

void PseudoSE3Parameterization::parameterUpdate(const float* x, const float* delta, float* xNew) const {
    for (int i = 0; i < 3; ++i) {
        xNew[i] = x[i] + delta[i];
    }

    float current[9];
    float step[9];
    AngleAxisToRotationMatrix(x + 3, MatrixAdapter<float, 3, 1>(current));
    AngleAxisToRotationMatrix(delta + 3, MatrixAdapter<float, 3, 1>(step));
    float updated[9];
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            // updated = step * current, both row-major: entry (r, c) is row r of step dotted with
            // column c of current.
            updated[3 * r + c] =
                step[3 * r] * current[c] + step[3 * r + 1] * current[3 + c] + step[3 * r + 2] * current[6 + c];
        }
    }
    // The shared buffer receives the product itself, not a matrix rebuilt from the new angle-axis.
    if (rotation != nullptr) {
        for (int i = 0; i < 9; ++i) {
            rotation[i] = updated[i];
        }
    }

    // Back to angle-axis through the quaternion, so that the angle does not exceed pi.
    float q[4];
    RotationMatrixToQuaternion<float, 3, 1>(MatrixAdapter<const float, 3, 1>(updated), q);
    QuaternionToAngleAxis(q, xNew + 3);
}

}  // namespace keldra
