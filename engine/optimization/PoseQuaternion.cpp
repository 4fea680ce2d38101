/*
 * Converts a rigid pose into the seven-value record of translation then quaternion, first copying
 * the rotation into a row-major buffer that the quaternion conversion reads through its adapter.
 */
#include "engine/optimization/PoseQuaternion.h"

#include "engine/optimization/MatrixAdapter.h"
#include "engine/optimization/Rotation.h"

namespace keldra {

void writeTranslationAndQuaternion(const TooN::SE3<float>& pose, std::vector<double>& out) {
    const TooN::Matrix<3, 3, float>& R = pose.get_rotation().get_matrix();
    float rowMajor[9];
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            rowMajor[3 * r + c] = R(r, c);
        }
    }
    float q[4];
    RotationMatrixToQuaternion(MatrixAdapter<const float, 3, 1>(rowMajor), q);
    const TooN::Vector<3, float>& t = pose.get_translation();
    // A vector already holding seven values keeps its storage.
    out.resize(7);
    for (int i = 0; i < 3; ++i) {
        out[static_cast<std::size_t>(i)] = t[i];
    }
    // Values widen from float to double; the quaternion fills slots 3 to 6.
    for (std::size_t i = 0; i < 4; ++i) {
        out[3 + i] = q[i];
    }
}

}  // namespace keldra
