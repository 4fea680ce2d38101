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

// Four columns per vector; each lane does what the scalar definition does for its column, one
// single-precision operation at a time (no fused multiply-add), so the results are its results.
using Floats = hn::FixedTag<float, 4>;

template <typename T>
HWY_INLINE hn::Vec<Floats> LoadFour(const T* HWY_RESTRICT p) {
    const Floats df;
    const hn::Rebind<int32_t, Floats> di;
    const hn::Rebind<T, Floats> dt;
    return hn::ConvertTo(df, hn::PromoteTo(di, hn::LoadU(dt, p)));
}

struct VectorWeights {
    explicit VectorWeights(const BilinearWeights& w)
        : topLeft(hn::Set(Floats(), w.topLeft)),
          topRight(hn::Set(Floats(), w.topRight)),
          bottomLeft(hn::Set(Floats(), w.bottomLeft)),
          bottomRight(hn::Set(Floats(), w.bottomRight)) {}

    // Columns i ... i + 3 of the row at `top`, the row below `stride` elements on.
    template <typename T>
    HWY_INLINE hn::Vec<Floats> Sample(const T* HWY_RESTRICT top, std::ptrdiff_t stride, hn::Vec<Floats> scale) const {
        const T* bottom = top + stride;
        const auto left = hn::Add(hn::Mul(topLeft, LoadFour(top)), hn::Mul(topRight, LoadFour(top + 1)));
        const auto withBelow = hn::Add(left, hn::Mul(bottomLeft, LoadFour(bottom)));
        return hn::Mul(hn::Add(withBelow, hn::Mul(bottomRight, LoadFour(bottom + 1))), scale);
    }

    hn::Vec<Floats> topLeft;
    hn::Vec<Floats> topRight;
    hn::Vec<Floats> bottomLeft;
    hn::Vec<Floats> bottomRight;
};

template <typename T>
void SampleWindowOf(const T* HWY_RESTRICT corner, std::ptrdiff_t stride, int n, const BilinearWeights& weights,
                    float scale, float* HWY_RESTRICT out) {
    const Floats df;
    const VectorWeights w(weights);
    const auto factor = hn::Set(df, scale);
    for (int j = 0; j < n; ++j) {
        const T* row = corner + j * stride;
        float* outRow = out + static_cast<std::ptrdiff_t>(j) * n;
        for (int i = 0; i < n; i += 4) {
            hn::StoreU(w.Sample(row + i, stride, factor), df, outRow + i);
        }
    }
}

void SampleWindowU8(const unsigned char* corner, std::ptrdiff_t stride, int n, const BilinearWeights& weights,
                    float scale, float* out) {
    SampleWindowOf(corner, stride, n, weights, scale, out);
}

void SampleWindowS16(const short* corner, std::ptrdiff_t stride, int n, const BilinearWeights& weights, float scale,
                     float* out) {
    SampleWindowOf(corner, stride, n, weights, scale, out);
}

KltMismatch WindowMismatch(const float* HWY_RESTRICT templ, const float* HWY_RESTRICT gx, const float* HWY_RESTRICT gy,
                           const unsigned char* HWY_RESTRICT target, std::ptrdiff_t stride, int n,
                           const BilinearWeights& weights, float scale) {
    const Floats df;
    const VectorWeights w(weights);
    const auto factor = hn::Set(df, scale);
    KltMismatch mismatch;
    HWY_ALIGN float columnX[4];
    HWY_ALIGN float columnY[4];
    for (int i = 0; i < n; i += 4) {
        auto sumX = hn::Zero(df);
        auto sumY = hn::Zero(df);
        for (int j = 0; j < n; ++j) {
            const std::ptrdiff_t k = static_cast<std::ptrdiff_t>(j) * n + i;
            const auto error = hn::Sub(hn::LoadU(df, templ + k), w.Sample(target + j * stride + i, stride, factor));
            sumX = hn::Add(sumX, hn::Mul(error, hn::LoadU(df, gx + k)));
            sumY = hn::Add(sumY, hn::Mul(error, hn::LoadU(df, gy + k)));
        }
        hn::Store(sumX, df, columnX);
        hn::Store(sumY, df, columnY);
        for (int lane = 0; lane < 4; ++lane) {
            mismatch.x += columnX[lane];
            mismatch.y += columnY[lane];
        }
    }
    return mismatch;
}

#else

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

HWY_EXPORT(SampleWindowU8);
HWY_EXPORT(SampleWindowS16);
HWY_EXPORT(WindowMismatch);

namespace {

bool vectorSide(int n) {
    return n > 0 && n % 4 == 0;
}

}  // namespace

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

namespace reference {

namespace {

template <typename T>
float sample(const T* top, std::ptrdiff_t stride, const BilinearWeights& w, float scale) {
    const T* bottom = top + stride;
    const float left = w.topLeft * static_cast<float>(top[0]) + w.topRight * static_cast<float>(top[1]);
    const float withBelow = left + w.bottomLeft * static_cast<float>(bottom[0]);
    return (withBelow + w.bottomRight * static_cast<float>(bottom[1])) * scale;
}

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
