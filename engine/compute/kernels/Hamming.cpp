// Compiled once per instruction set the vector library targets (SSE4, AVX2, ... on x86, NEON on
// ARM); the best one the machine supports is picked at the first call.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "engine/compute/kernels/Hamming.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep

#include <hwy/highway.h>

#include <cstddef>
#include <cstdint>

#include "engine/compute/kernels/HammingBlocks-inl.h"

HWY_BEFORE_NAMESPACE();
namespace cmp {
namespace HWY_NAMESPACE {

std::uint32_t Hamming256(const unsigned char* HWY_RESTRICT a, const unsigned char* HWY_RESTRICT b) {
    return HammingOf<32>(a, b);
}

std::uint32_t Hamming512(const unsigned char* HWY_RESTRICT a, const unsigned char* HWY_RESTRICT b) {
    return HammingOf<64>(a, b);
}

// One query against a run of rows: the per-pair call and dispatch are paid once per run, and
// the query's blocks stay in registers.
template <std::size_t kBytes>
HWY_INLINE void HammingOfRows(const unsigned char* HWY_RESTRICT query, const unsigned char* HWY_RESTRICT rows,
                              std::size_t rowStride, std::size_t count, std::uint32_t* HWY_RESTRICT out) {
    const HammingQuery<kBytes> held(query);
    for (std::size_t i = 0; i < count; ++i) {
        out[i] = held.distanceTo(rows + i * rowStride);
    }
}

void HammingRows256(const unsigned char* HWY_RESTRICT query, const unsigned char* HWY_RESTRICT rows,
                    std::size_t rowStride, std::size_t count, std::uint32_t* HWY_RESTRICT out) {
    HammingOfRows<32>(query, rows, rowStride, count, out);
}

void HammingRows512(const unsigned char* HWY_RESTRICT query, const unsigned char* HWY_RESTRICT rows,
                    std::size_t rowStride, std::size_t count, std::uint32_t* HWY_RESTRICT out) {
    HammingOfRows<64>(query, rows, rowStride, count, out);
}

}  // namespace HWY_NAMESPACE
}  // namespace cmp
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
#include "engine/compute/kernels/Hamming.h"

namespace cmp {

HWY_EXPORT(Hamming256);
HWY_EXPORT(Hamming512);
HWY_EXPORT(HammingRows256);
HWY_EXPORT(HammingRows512);

std::uint32_t hamming_distance_256(const unsigned char* a, const unsigned char* b) {
    return HWY_DYNAMIC_DISPATCH(Hamming256)(a, b);
}

std::uint32_t hamming_distance_512(const unsigned char* a, const unsigned char* b) {
    return HWY_DYNAMIC_DISPATCH(Hamming512)(a, b);
}

// A word's bits are its bytes' bits, so the word forms count over the same bytes.
std::uint32_t hamming_distance_256(const std::uint32_t* a, const std::uint32_t* b) {
    return HWY_DYNAMIC_DISPATCH(Hamming256)(reinterpret_cast<const unsigned char*>(a),
                                            reinterpret_cast<const unsigned char*>(b));
}

std::uint32_t hamming_distance_512(const std::uint32_t* a, const std::uint32_t* b) {
    return HWY_DYNAMIC_DISPATCH(Hamming512)(reinterpret_cast<const unsigned char*>(a),
                                            reinterpret_cast<const unsigned char*>(b));
}

void hamming_distances_256(const unsigned char* query, const unsigned char* rows, std::size_t rowStride,
                           std::size_t count, std::uint32_t* out) {
    HWY_DYNAMIC_DISPATCH(HammingRows256)(query, rows, rowStride, count, out);
}

void hamming_distances_512(const unsigned char* query, const unsigned char* rows, std::size_t rowStride,
                           std::size_t count, std::uint32_t* out) {
    HWY_DYNAMIC_DISPATCH(HammingRows512)(query, rows, rowStride, count, out);
}

}  // namespace cmp
#endif  // HWY_ONCE
