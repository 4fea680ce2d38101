#include "engine/geometry/SmallQrRank.h"

#include <Eigen/QR>

namespace keldra {

namespace {

using SmallQrSquare = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::ColMajor, SmallQrRank::kMaxSize,
                                    SmallQrRank::kMaxSize>;

}  // namespace

int SmallQrRank::rank(const float* a, int size) {
    SmallQrSquare matrix(size, size);
    for (int r = 0; r < size; ++r) {
        for (int c = 0; c < size; ++c) {
            matrix(r, c) = a[r * size + c];
        }
    }
    // The decomposition's default threshold is the one wanted: size times float's epsilon.
    const Eigen::ColPivHouseholderQR<SmallQrSquare> qr(matrix);
    return static_cast<int>(qr.rank());
}

}  // namespace keldra
