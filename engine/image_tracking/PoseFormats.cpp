/*
 * Writes R and t into a 4 x 4 column-major array: R(r, c) goes to index 4c + r, t to 12–14, 15 is
 * one, the rest zero.
 */
#include "engine/image_tracking/PoseFormats.h"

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

}  // namespace keldra
