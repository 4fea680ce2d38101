#include "engine/image_tracking/PoseFormats.h"

#include "engine/optimization/MatrixAdapter.h"
#include "engine/optimization/Rotation.h"

#include <cstddef>

namespace keldra {

void storeColumnMajor(const TooN::Matrix<3, 3, float>& R, const TooN::Vector<3, float>& t,
                      std::array<float, 16>& out) {
    out.fill(0.0f);
    for (int c = 0; c < 3; ++c) {
        for (int r = 0; r < 3; ++r) {
            out[static_cast<std::size_t>(4 * c + r)] = R(r, c);
        }
    }
    out[12] = t[0];
    out[13] = t[1];
    out[14] = t[2];
    out[15] = 1.0f;
}

std::vector<double> statisticsPose(const TooN::SE3<float>& pose) {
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
    return {t[0], t[1], t[2], q[0], q[1], q[2], q[3]};
}

}  // namespace keldra
