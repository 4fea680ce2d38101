#pragma once

#include <cstddef>

namespace cmp {

// The window arithmetic of the Lucas-Kanade position search: bilinear samples of an n x n window
// whose pixels all share one fractional offset, the gradient matrix of a window, and the
// window's mismatch against a template.
// Windows are given by their top-left pixel (`corner`) and a row stride in elements; a window
// reads (n + 1) x (n + 1) elements from its corner. Outputs are packed n x n floats, row by row.
// Nothing is allocated.
//
// Window sides that are a multiple of 4 run on this machine's vector unit (up to eight columns
// a vector, a column a lane); every other side is the scalar definition in `reference`, whose
// results they give bit for bit: every sample is the same sequence of single-precision
// operations, and every sum runs over a column's rows in order, the columns' sums then added in
// column order.

// Weights of a bilinear sample at the fractional offset (ax, ay) from a pixel: of the pixel, its
// right, lower and lower-right neighbours.
struct BilinearWeights {
    float topLeft;
    float topRight;
    float bottomLeft;
    float bottomRight;

    static BilinearWeights at(float ax, float ay) {
        return {(1.0f - ax) * (1.0f - ay), ax * (1.0f - ay), (1.0f - ax) * ay, ax * ay};
    }
};

// out(i, j) = (topLeft p(i, j) + topRight p(i + 1, j) + bottomLeft p(i, j + 1) +
//              bottomRight p(i + 1, j + 1)) * scale.
void klt_sample_window(const unsigned char* corner, std::ptrdiff_t stride, int n, const BilinearWeights& weights,
                       float scale, float* out);
void klt_sample_window(const short* corner, std::ptrdiff_t stride, int n, const BilinearWeights& weights, float scale,
                       float* out);

// With s(i, j) the samples of `target` as above and e = templ(i, j) - s(i, j):
// x = sum e gx(i, j), y = sum e gy(i, j).
struct KltMismatch {
    float x = 0.0f;
    float y = 0.0f;
};
KltMismatch klt_window_mismatch(const float* templ, const float* gx, const float* gy, const unsigned char* target,
                                std::ptrdiff_t stride, int n, const BilinearWeights& weights, float scale);

// The gradient matrix of a window from its packed n x n gradient samples: xx = sum gx^2,
// yy = sum gy^2, xy = sum gx gy.
struct KltGradientMatrix {
    float xx = 0.0f;
    float yy = 0.0f;
    float xy = 0.0f;
};
KltGradientMatrix klt_gradient_matrix(const float* gx, const float* gy, int n);

namespace reference {
KltGradientMatrix klt_gradient_matrix(const float* gx, const float* gy, int n);
void klt_sample_window(const unsigned char* corner, std::ptrdiff_t stride, int n, const BilinearWeights& weights,
                       float scale, float* out);
void klt_sample_window(const short* corner, std::ptrdiff_t stride, int n, const BilinearWeights& weights, float scale,
                       float* out);
KltMismatch klt_window_mismatch(const float* templ, const float* gx, const float* gy, const unsigned char* target,
                                std::ptrdiff_t stride, int n, const BilinearWeights& weights, float scale);
}  // namespace reference

}  // namespace cmp
