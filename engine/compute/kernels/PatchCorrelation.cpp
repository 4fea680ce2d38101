#include "engine/compute/kernels/PatchCorrelation.h"

// Compiled once per instruction set (hwy/foreach_target.h includes this file again for each).
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "engine/compute/kernels/PatchCorrelation.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep

#include <hwy/highway.h>

#include <cstddef>
#include <cstdint>

HWY_BEFORE_NAMESPACE();
namespace cmp {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET != HWY_SCALAR

// One patch row per vector of eight signed 16-bit lanes. Centred values lie in -255 ... 255, so
// a pair of products summed into a 32-bit lane stays below 2^17 and all 64 below 2^23; the
// patch's sum (at most 64 x 255) fits a 16-bit lane.
PatchCorrelationSums PatchCorrelation8(const unsigned char* HWY_RESTRICT templ, int templateMean,
                                       const unsigned char* HWY_RESTRICT patch, int stride,
                                       const unsigned char* HWY_RESTRICT mask) {
    const hn::FixedTag<int16_t, 8> d16;
    const hn::Rebind<uint8_t, decltype(d16)> d8;
    const hn::Repartition<int32_t, decltype(d16)> d32;
    const auto load = [&](const unsigned char* p) { return hn::PromoteTo(d16, hn::LoadU(d8, p)); };
    const auto row = [&](int r) { return patch + static_cast<std::ptrdiff_t>(r) * stride; };
    const auto one = hn::Set(d16, 1);

    auto sum = hn::Zero(d16);
    auto count = hn::Zero(d16);
    for (int r = 0; r < 8; ++r) {
        auto values = load(row(r));
        if (mask != nullptr) {
            const auto valid = hn::Eq(load(mask + 8 * r), one);
            values = hn::IfThenElseZero(valid, values);
            count = hn::Add(count, hn::IfThenElseZero(valid, one));
        }
        sum = hn::Add(sum, values);
    }
    const int valid = mask != nullptr ? hn::GetLane(hn::SumOfLanes(d16, count)) : 64;
    const int patchMean = valid > 0 ? hn::GetLane(hn::SumOfLanes(d16, sum)) / valid : 0;

    const auto centreOfTemplate = hn::Set(d16, static_cast<int16_t>(templateMean));
    const auto centreOfPatch = hn::Set(d16, static_cast<int16_t>(patchMean));
    auto products = hn::Zero(d32);
    auto productsOdd = hn::Zero(d32);
    auto squares = hn::Zero(d32);
    auto squaresOdd = hn::Zero(d32);
    for (int r = 0; r < 8; ++r) {
        auto p = hn::Sub(load(row(r)), centreOfPatch);
        if (mask != nullptr) {
            p = hn::IfThenElseZero(hn::Eq(load(mask + 8 * r), one), p);
        }
        const auto t = hn::Sub(load(templ + 8 * r), centreOfTemplate);
        products = hn::ReorderWidenMulAccumulate(d32, t, p, products, productsOdd);
        squares = hn::ReorderWidenMulAccumulate(d32, p, p, squares, squaresOdd);
    }
    PatchCorrelationSums sums;
    sums.products = hn::GetLane(hn::SumOfLanes(d32, hn::Add(products, productsOdd)));
    sums.patchSquares = hn::GetLane(hn::SumOfLanes(d32, hn::Add(squares, squaresOdd)));
    return sums;
}

#else

PatchCorrelationSums PatchCorrelation8(const unsigned char* templ, int templateMean, const unsigned char* patch,
                                       int stride, const unsigned char* mask) {
    return reference::patch_correlation(templ, templateMean, patch, stride, 8, mask);
}

#endif

}  // namespace HWY_NAMESPACE
}  // namespace cmp
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace cmp {

HWY_EXPORT(PatchCorrelation8);

PatchCorrelationSums patch_correlation(const unsigned char* templ, int templateMean, const unsigned char* patch,
                                       int stride, int size, const unsigned char* mask) {
    if (size == 8 && templateMean >= 0 && templateMean <= 255) {
        return HWY_DYNAMIC_DISPATCH(PatchCorrelation8)(templ, templateMean, patch, stride, mask);
    }
    return reference::patch_correlation(templ, templateMean, patch, stride, size, mask);
}

namespace reference {

PatchCorrelationSums patch_correlation(const unsigned char* templ, int templateMean, const unsigned char* patch,
                                       int stride, int size, const unsigned char* mask) {
    PatchCorrelationSums sums;
    if (size < 1) {
        return sums;
    }
    const auto isValid = [mask](std::size_t i) { return mask == nullptr || mask[i] == 1; };
    const auto row = [&](int r) { return patch + static_cast<std::ptrdiff_t>(r) * stride; };
    std::int64_t sum = 0;
    std::int64_t valid = 0;
    for (int r = 0; r < size; ++r) {
        for (int c = 0; c < size; ++c) {
            if (isValid(static_cast<std::size_t>(r) * size + c)) {
                sum += row(r)[c];
                ++valid;
            }
        }
    }
    const std::int64_t patchMean = valid > 0 ? sum / valid : 0;
    for (int r = 0; r < size; ++r) {
        for (int c = 0; c < size; ++c) {
            const std::size_t i = static_cast<std::size_t>(r) * size + c;
            if (isValid(i)) {
                const std::int64_t p = row(r)[c] - patchMean;
                sums.products += (templ[i] - static_cast<std::int64_t>(templateMean)) * p;
                sums.patchSquares += p * p;
            }
        }
    }
    return sums;
}

}  // namespace reference
}  // namespace cmp
#endif  // HWY_ONCE
