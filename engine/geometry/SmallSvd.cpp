#include "engine/geometry/SmallSvd.h"

#include <Eigen/SVD>

#include <algorithm>
#include <cmath>
#include <limits>

namespace keldra {

namespace {

// One matrix type for every size, held on the stack: the solver is compiled once. Only square
// matrices reach it, so it needs no QR preconditioner (whose templates cost far more to compile
// than the solver itself); taller systems are reduced to their triangle first.
using Square = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::ColMajor, SmallSvd::kMaxSize,
                             SmallSvd::kMaxSize>;
using Solver = Eigen::JacobiSVD<Square, Eigen::NoQRPreconditioner>;

}  // namespace

// GCC cannot see that the solver fills its singular values before they are read and warns once
// it is inlined into an optimised build.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
SmallSvd::SmallSvd(const float* a, int size, Factors factors) : _size(size) {
    Square matrix(size, size);
    for (int r = 0; r < size; ++r) {
        for (int c = 0; c < size; ++c) {
            matrix(r, c) = a[r * size + c];
        }
    }
    unsigned int options = 0;
    if ((factors & kLeft) != 0) {
        options |= Eigen::ComputeFullU;
    }
    if ((factors & kRight) != 0) {
        options |= Eigen::ComputeFullV;
    }
    const Solver svd(matrix, options);
    if (svd.info() != Eigen::Success) {
        // A value that is not finite: the decomposition says so in every entry.
        const float nan = std::numeric_limits<float>::quiet_NaN();
        _sigma.fill(nan);
        _u.fill(nan);
        _v.fill(nan);
        return;
    }
    for (int k = 0; k < size; ++k) {
        _sigma[k] = svd.singularValues()(k);
    }
    for (int r = 0; r < size; ++r) {
        for (int c = 0; c < size; ++c) {
            if ((factors & kLeft) != 0) {
                _u[r * kMaxSize + c] = svd.matrixU()(r, c);
            }
            if ((factors & kRight) != 0) {
                _v[r * kMaxSize + c] = svd.matrixV()(r, c);
            }
        }
    }
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

void SmallSvd::solveLeastSquares(const float* A, int rows, int cols, const float* b, float cutoff, float* x) {
    float work[kMaxSize * kMaxSize];
    float rhs[kMaxSize];
    std::copy(A, A + rows * cols, work);
    std::copy(b, b + rows, rhs);
    const auto at = [&](int r, int c) -> float& { return work[r * cols + c]; };

    // Householder reflections zero each column below the diagonal; applied to b as well, they
    // leave the same least-squares problem on the top cols rows.
    for (int k = 0; k < cols && rows > cols; ++k) {
        float scale = 0.0f;
        for (int i = k; i < rows; ++i) {
            scale = std::max(scale, std::fabs(at(i, k)));
        }
        if (scale == 0.0f) {
            continue;
        }
        float v[kMaxSize];
        float norm2 = 0.0f;
        for (int i = k; i < rows; ++i) {
            v[i] = at(i, k) / scale;
            norm2 += v[i] * v[i];
        }
        const float alpha = at(k, k) < 0.0f ? std::sqrt(norm2) : -std::sqrt(norm2);
        v[k] -= alpha;
        float vv = 0.0f;
        for (int i = k; i < rows; ++i) {
            vv += v[i] * v[i];
        }
        const auto reflect = [&](auto&& element) {
            float dot = 0.0f;
            for (int i = k; i < rows; ++i) {
                dot += v[i] * element(i);
            }
            const float f = 2.0f * dot / vv;
            for (int i = k; i < rows; ++i) {
                element(i) -= f * v[i];
            }
        };
        for (int j = k + 1; j < cols; ++j) {
            reflect([&](int i) -> float& { return at(i, j); });
        }
        reflect([&](int i) -> float& { return rhs[i]; });
        at(k, k) = alpha * scale;
        for (int i = k + 1; i < rows; ++i) {
            at(i, k) = 0.0f;
        }
    }

    const SmallSvd svd(work, cols, kBoth);
    const float threshold = cutoff * svd.singularValue(0);
    float projected[kMaxSize];
    for (int k = 0; k < cols; ++k) {
        float dot = 0.0f;
        for (int i = 0; i < cols; ++i) {
            dot += svd.u(i, k) * rhs[i];
        }
        const float sigma = svd.singularValue(k);
        projected[k] = sigma > threshold ? dot / sigma : 0.0f;
    }
    for (int c = 0; c < cols; ++c) {
        float sum = 0.0f;
        for (int k = 0; k < cols; ++k) {
            sum += svd.v(c, k) * projected[k];
        }
        x[c] = sum;
    }
}

}  // namespace keldra
