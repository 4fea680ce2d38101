/*
 * Bilinearly resamples an n x n window of an 8-bit or 16-bit image into floats and computes the
 * sums a KLT-style tracker needs: the gradient matrix (sums of gx², gy², gx·gy) and the mismatch
 * (template minus resampled target, times each gradient). The public functions route to a
 * per-instruction-set vector version when n is a positive multiple of 4, and to the scalar
 * reference otherwise. The scalar target's per-target functions also forward to the reference.
 * Both paths sum each column down its rows first, then add the column totals in column order.
 * Windows are row-major, with element (j, i) at j*n + i.
 */
#include "engine/compute/kernels/KltWindow.h"

// Compiled once per instruction set (hwy/foreach_target.h includes this file again for each).
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "engine/compute/kernels/KltWindow.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep

#include <hwy/highway.h>

#include <cstdint>

HWY_BEFORE_NAMESPACE();
namespace cmp {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET != HWY_SCALAR

// Up to eight columns per vector where the vector unit holds them, four on the last columns of a
// side that is not a multiple of eight; each lane does what the scalar definition does for its
// column, one single-precision operation at a time (no fused multiply-add), so the results are
// its results.
using Four = hn::FixedTag<float, 4>;
using Wide = hn::CappedTag<float, 8>;

// Converts T lanes to int32 and then to float. For 8-bit and 16-bit pixels this is exact. The
// `Rebind`s keep D's lane count, so an 8-lane float group reads exactly 8 pixels.
template <class D, typename T>
HWY_INLINE hn::Vec<D> LoadColumns(D d, const T* HWY_RESTRICT p) {
    const hn::Rebind<int32_t, D> di;
    const hn::Rebind<T, D> dt;
    return hn::ConvertTo(d, hn::PromoteTo(di, hn::LoadU(dt, p)));
}

// The four bilinear weights broadcast to every lane, built once per column group rather than once
// per row.
template <class D>
struct VectorWeights {
    explicit VectorWeights(const BilinearWeights& w)
        : topLeft(hn::Set(D(), w.topLeft)),
          topRight(hn::Set(D(), w.topRight)),
          bottomLeft(hn::Set(D(), w.bottomLeft)),
          bottomRight(hn::Set(D(), w.bottomRight)) {}

    // Columns i ... of the row at `top`, the row below `stride` elements on.
    template <typename T>
    HWY_INLINE hn::Vec<D> Sample(const T* HWY_RESTRICT top, std::ptrdiff_t stride, hn::Vec<D> scale) const {
        const D d;
        const T* bottom = top + stride;
        // The same association as the scalar `sample`: ((tl·a + tr·b) + bl·c) + br·d, then times
        // scale. Each lane therefore rounds exactly as the reference does. The loads read one
        // column to the right and one row below the group, so the source must reach n+1 columns
        // and n+1 rows past the corner.
        const auto left = hn::Add(hn::Mul(topLeft, LoadColumns(d, top)), hn::Mul(topRight, LoadColumns(d, top + 1)));
        const auto withBelow = hn::Add(left, hn::Mul(bottomLeft, LoadColumns(d, bottom)));
        return hn::Mul(hn::Add(withBelow, hn::Mul(bottomRight, LoadColumns(d, bottom + 1))), scale);
    }

    hn::Vec<D> topLeft;
    hn::Vec<D> topRight;
    hn::Vec<D> bottomLeft;
    hn::Vec<D> bottomRight;
};

// Calls columns(d, i) for the column groups of a side of n (a multiple of 4), in column order:
// wide groups first, then groups of four.
template <typename Columns>
HWY_INLINE void ForColumnGroups(int n, Columns columns) {
    // A side of 20 with 8 wide lanes gives groups at 0 and 8, then a group of four at 16. With
    // 4-lane vectors, every group is wide and the second loop does nothing. If n is not a multiple
    // of 4, the last group of four would run past the side; the public entry points never send
    // such an n.
    const Wide wide;
    const int lanes = static_cast<int>(hn::Lanes(wide));
    int i = 0;
    for (; i + lanes <= n; i += lanes) {
        columns(wide, i);
    }
    for (; i < n; i += 4) {
        columns(Four(), i);
    }
}

template <typename T>
void SampleWindowOf(const T* HWY_RESTRICT corner, std::ptrdiff_t stride, int n, const BilinearWeights& weights,
                    float scale, float* HWY_RESTRICT out) {
    // The weights and scale vectors are rebuilt per group because each group may use a different
    // descriptor type.
    ForColumnGroups(n, [&](auto d, int i) {
        using D = decltype(d);
        const VectorWeights<D> w(weights);
        const auto factor = hn::Set(d, scale);
        for (int j = 0; j < n; ++j) {
            // Stores columns i to i + lanes - 1 of output row j.
            hn::StoreU(w.Sample(corner + j * stride + i, stride, factor), d, out + static_cast<std::ptrdiff_t>(j) * n + i);
        }
    });
}

void SampleWindowU8(const unsigned char* corner, std::ptrdiff_t stride, int n, const BilinearWeights& weights,
                    float scale, float* out) {
    SampleWindowOf(corner, stride, n, weights, scale, out);
}

void SampleWindowS16(const short* corner, std::ptrdiff_t stride, int n, const BilinearWeights& weights, float scale,
                     float* out) {
    SampleWindowOf(corner, stride, n, weights, scale, out);
}

// Adds the lanes of `sum` (one column's sum each) to `total` in column order.
template <class D>
HWY_INLINE void AddColumns(D d, hn::Vec<D> sum, float& total) {
    // Eight floats suffice, because no descriptor used here exceeds 8 lanes. `HWY_ALIGN` is
    // required by the aligned `Store`.
    HWY_ALIGN float columns[8];
    hn::Store(sum, d, columns);
    for (size_t lane = 0; lane < hn::Lanes(d); ++lane) {
        total += columns[lane];
    }
}

// Each lane accumulates one column over all n rows, in row order, just as the reference's inner
// loop does. `AddColumns` then folds the lanes in column order into x and y, which reproduces the
// reference's order of additions.
KltMismatch WindowMismatch(const float* HWY_RESTRICT templ, const float* HWY_RESTRICT gx, const float* HWY_RESTRICT gy,
                           const unsigned char* HWY_RESTRICT target, std::ptrdiff_t stride, int n,
                           const BilinearWeights& weights, float scale) {
    KltMismatch mismatch;
    ForColumnGroups(n, [&](auto d, int i) {
        using D = decltype(d);
        const VectorWeights<D> w(weights);
        const auto factor = hn::Set(d, scale);
        auto sumX = hn::Zero(d);
        auto sumY = hn::Zero(d);
        for (int j = 0; j < n; ++j) {
            const std::ptrdiff_t k = static_cast<std::ptrdiff_t>(j) * n + i;
            const auto error = hn::Sub(hn::LoadU(d, templ + k), w.Sample(target + j * stride + i, stride, factor));
            sumX = hn::Add(sumX, hn::Mul(error, hn::LoadU(d, gx + k)));
            sumY = hn::Add(sumY, hn::Mul(error, hn::LoadU(d, gy + k)));
        }
        AddColumns(d, sumX, mismatch.x);
        AddColumns(d, sumY, mismatch.y);
    });
    return mismatch;
}

// Same per-column-then-in-column-order summation as the mismatch, so the three sums follow the
// reference's order.
KltGradientMatrix GradientMatrix(const float* HWY_RESTRICT gx, const float* HWY_RESTRICT gy, int n) {
    KltGradientMatrix matrix;
    ForColumnGroups(n, [&](auto d, int i) {
        auto xx = hn::Zero(d);
        auto yy = hn::Zero(d);
        auto xy = hn::Zero(d);
        for (int j = 0; j < n; ++j) {
            const std::ptrdiff_t k = static_cast<std::ptrdiff_t>(j) * n + i;
            const auto x = hn::LoadU(d, gx + k);
            const auto y = hn::LoadU(d, gy + k);
            xx = hn::Add(xx, hn::Mul(x, x));
            yy = hn::Add(yy, hn::Mul(y, y));
            xy = hn::Add(xy, hn::Mul(x, y));
        }
        AddColumns(d, xx, matrix.xx);
        AddColumns(d, yy, matrix.yy);
        AddColumns(d, xy, matrix.xy);
    });
    return matrix;
}

#else

// Without vectors of at least four floats, all four kernels forward to the scalar reference.
KltGradientMatrix GradientMatrix(const float* gx, const float* gy, int n) {
    return reference::klt_gradient_matrix(gx, gy, n);
}

void SampleWindowU8(const unsigned char* corner, std::ptrdiff_t stride, int n, const BilinearWeights& weights,
                    float scale, float* out) {
    reference::klt_sample_window(corner, stride, n, weights, scale, out);
}

void SampleWindowS16(const short* corner, std::ptrdiff_t stride, int n, const BilinearWeights& weights, float scale,
                     float* out) {
    reference::klt_sample_window(corner, stride, n, weights, scale, out);
}

KltMismatch WindowMismatch(const float* templ, const float* gx, const float* gy, const unsigned char* target,
                           std::ptrdiff_t stride, int n, const BilinearWeights& weights, float scale) {
    return reference::klt_window_mismatch(templ, gx, gy, target, stride, n, weights, scale);
}

#endif

}  // namespace HWY_NAMESPACE
}  // namespace cmp
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace cmp {

// Registers each per-target version so `HWY_DYNAMIC_DISPATCH` can pick the best the machine
// supports.
HWY_EXPORT(SampleWindowU8);
HWY_EXPORT(SampleWindowS16);
HWY_EXPORT(WindowMismatch);
HWY_EXPORT(GradientMatrix);

namespace {

// Accepts only sides the column grouping covers exactly. For example, 8 or 12 pass, while 0, 6 or
// -4 go to the reference. For 0 the reference writes nothing and returns its result object without
// adding to it.
bool vectorSide(int n) {
    return n > 0 && n % 4 == 0;
}

}  // namespace

// The 8-bit and 16-bit overloads differ only in the pixel type that is loaded and converted.
void klt_sample_window(const unsigned char* corner, std::ptrdiff_t stride, int n, const BilinearWeights& weights,
                       float scale, float* out) {
    if (vectorSide(n)) {
        HWY_DYNAMIC_DISPATCH(SampleWindowU8)(corner, stride, n, weights, scale, out);
    } else {
        reference::klt_sample_window(corner, stride, n, weights, scale, out);
    }
}

void klt_sample_window(const short* corner, std::ptrdiff_t stride, int n, const BilinearWeights& weights, float scale,
                       float* out) {
    if (vectorSide(n)) {
        HWY_DYNAMIC_DISPATCH(SampleWindowS16)(corner, stride, n, weights, scale, out);
    } else {
        reference::klt_sample_window(corner, stride, n, weights, scale, out);
    }
}

KltMismatch klt_window_mismatch(const float* templ, const float* gx, const float* gy, const unsigned char* target,
                                std::ptrdiff_t stride, int n, const BilinearWeights& weights, float scale) {
    if (vectorSide(n)) {
        return HWY_DYNAMIC_DISPATCH(WindowMismatch)(templ, gx, gy, target, stride, n, weights, scale);
    }
    return reference::klt_window_mismatch(templ, gx, gy, target, stride, n, weights, scale);
}

KltGradientMatrix klt_gradient_matrix(const float* gx, const float* gy, int n) {
    if (vectorSide(n)) {
        return HWY_DYNAMIC_DISPATCH(GradientMatrix)(gx, gy, n);
    }
    return reference::klt_gradient_matrix(gx, gy, n);
}

namespace reference {

namespace {

// One bilinear sample from the 2x2 block whose top-left pixel is `top`, with the lower row
// `stride` elements on. The order of operations is the one the vector `Sample` copies.
template <typename T>
float sample(const T* top, std::ptrdiff_t stride, const BilinearWeights& w, float scale) {
    const T* bottom = top + stride;
    const float left = w.topLeft * static_cast<float>(top[0]) + w.topRight * static_cast<float>(top[1]);
    const float withBelow = left + w.bottomLeft * static_cast<float>(bottom[0]);
    return (withBelow + w.bottomRight * static_cast<float>(bottom[1])) * scale;
}

// Output element (j, i) samples at corner + j*stride + i, so neighbouring outputs share source
// pixels.
template <typename T>
void sampleWindow(const T* corner, std::ptrdiff_t stride, int n, const BilinearWeights& weights, float scale,
                  float* out) {
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < n; ++i) {
            out[static_cast<std::ptrdiff_t>(j) * n + i] = sample(corner + j * stride + i, stride, weights, scale);
        }
    }
}

}  // namespace

void klt_sample_window(const unsigned char* corner, std::ptrdiff_t stride, int n, const BilinearWeights& weights,
                       float scale, float* out) {
    sampleWindow(corner, stride, n, weights, scale, out);
}

void klt_sample_window(const short* corner, std::ptrdiff_t stride, int n, const BilinearWeights& weights, float scale,
                       float* out) {
    sampleWindow(corner, stride, n, weights, scale, out);
}

// Columns run in the outer loop, and each column's three sums are added to the matrix only after
// all its rows. The vector version keeps this order to produce the same floats.
KltGradientMatrix klt_gradient_matrix(const float* gx, const float* gy, int n) {
    KltGradientMatrix matrix;
    for (int i = 0; i < n; ++i) {
        float xx = 0.0f;
        float yy = 0.0f;
        float xy = 0.0f;
        for (int j = 0; j < n; ++j) {
            const std::ptrdiff_t k = static_cast<std::ptrdiff_t>(j) * n + i;
            xx += gx[k] * gx[k];
            yy += gy[k] * gy[k];
            xy += gx[k] * gy[k];
        }
        matrix.xx += xx;
        matrix.yy += yy;
        matrix.xy += xy;
    }
    return matrix;
}

// Error is template minus resampled target at each window position, weighted by that position's
// gradients and summed column by column, in the same order as the gradient matrix.
KltMismatch klt_window_mismatch(const float* templ, const float* gx, const float* gy, const unsigned char* target,
                                std::ptrdiff_t stride, int n, const BilinearWeights& weights, float scale) {
    KltMismatch mismatch;
    for (int i = 0; i < n; ++i) {
        float columnX = 0.0f;
        float columnY = 0.0f;
        for (int j = 0; j < n; ++j) {
            const std::ptrdiff_t k = static_cast<std::ptrdiff_t>(j) * n + i;
            const float error = templ[k] - sample(target + j * stride + i, stride, weights, scale);
            columnX += error * gx[k];
            columnY += error * gy[k];
        }
        mismatch.x += columnX;
        mismatch.y += columnY;
    }
    return mismatch;
}

}  // namespace reference
}  // namespace cmp
#endif  // HWY_ONCE
