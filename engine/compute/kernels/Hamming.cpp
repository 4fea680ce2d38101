// Compiled once per instruction set the vector library targets (SSE4, AVX2, ... on x86, NEON on
// ARM); the best one the machine supports is picked at the first call.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "engine/compute/kernels/Hamming.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep

#include <hwy/highway.h>

#include <cstddef>
#include <cstdint>

HWY_BEFORE_NAMESPACE();
namespace cmp {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// XOR 16 bytes at a time, count each byte's bits (a nibble table on most targets), sum the
// byte counts in 64-bit lanes.
template <std::size_t kBlocks>
HWY_INLINE std::uint32_t HammingOfBlocks(const unsigned char* HWY_RESTRICT a, const unsigned char* HWY_RESTRICT b) {
#if HWY_TARGET == HWY_SCALAR
    // The fallback for machines without 16-byte vectors: the same nibble table, byte by byte.
    static constexpr std::uint8_t kNibbleBits[16] = {0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4};
    std::uint32_t count = 0;
    for (std::size_t i = 0; i < 16 * kBlocks; ++i) {
        const unsigned bits = static_cast<unsigned>(a[i] ^ b[i]);
        count += kNibbleBits[bits & 0xF] + kNibbleBits[bits >> 4];
    }
    return count;
#else
    const hn::Full128<std::uint8_t> d8;
    const hn::Full128<std::uint64_t> d64;
    auto sums = hn::Zero(d64);
    for (std::size_t i = 0; i < kBlocks; ++i) {
        const auto bits = hn::Xor(hn::LoadU(d8, a + 16 * i), hn::LoadU(d8, b + 16 * i));
        sums = hn::Add(sums, hn::SumsOf8(hn::PopulationCount(bits)));
    }
    return static_cast<std::uint32_t>(hn::GetLane(hn::SumOfLanes(d64, sums)));
#endif
}

std::uint32_t Hamming256(const unsigned char* HWY_RESTRICT a, const unsigned char* HWY_RESTRICT b) {
    return HammingOfBlocks<2>(a, b);
}

std::uint32_t Hamming512(const unsigned char* HWY_RESTRICT a, const unsigned char* HWY_RESTRICT b) {
    return HammingOfBlocks<4>(a, b);
}

// One query against a run of rows: the per-pair call and dispatch are paid once per run, and
// the query's blocks stay in registers.
template <std::size_t kBlocks>
HWY_INLINE void HammingOfRows(const unsigned char* HWY_RESTRICT query, const unsigned char* HWY_RESTRICT rows,
                              std::size_t rowStride, std::size_t count, std::uint32_t* HWY_RESTRICT out) {
    for (std::size_t i = 0; i < count; ++i) {
        out[i] = HammingOfBlocks<kBlocks>(query, rows + i * rowStride);
    }
}

void HammingRows256(const unsigned char* HWY_RESTRICT query, const unsigned char* HWY_RESTRICT rows,
                    std::size_t rowStride, std::size_t count, std::uint32_t* HWY_RESTRICT out) {
    HammingOfRows<2>(query, rows, rowStride, count, out);
}

void HammingRows512(const unsigned char* HWY_RESTRICT query, const unsigned char* HWY_RESTRICT rows,
                    std::size_t rowStride, std::size_t count, std::uint32_t* HWY_RESTRICT out) {
    HammingOfRows<4>(query, rows, rowStride, count, out);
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
