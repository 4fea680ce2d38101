// Bit distances of 256- and 512-bit descriptors for kernels compiled once per instruction set:
// include it from such a file (one that includes hwy/foreach_target.h) after hwy/highway.h, and
// call the functions from within that file's per-target namespace. Every instruction set gives
// the exact count.

// Included once per instruction set, as Highway's per-target headers are.
#if defined(OVRIX_HAMMING_BLOCKS_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef OVRIX_HAMMING_BLOCKS_INL_H_
#undef OVRIX_HAMMING_BLOCKS_INL_H_
#else
#define OVRIX_HAMMING_BLOCKS_INL_H_
#endif

#include <hwy/highway.h>

#include <cstddef>
#include <cstdint>

HWY_BEFORE_NAMESPACE();
namespace cmp {
namespace HWY_NAMESPACE {

#if HWY_TARGET == HWY_SCALAR

// Machines without 16-byte vectors: a nibble table, byte by byte.
template <std::size_t kBytes>
class HammingQuery {
public:
    explicit HammingQuery(const unsigned char* query) : bytes(query) {}
    std::uint32_t distanceTo(const unsigned char* row) const {
        static constexpr std::uint8_t kNibbleBits[16] = {0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4};
        std::uint32_t count = 0;
        for (std::size_t i = 0; i < kBytes; ++i) {
            const unsigned bits = static_cast<unsigned>(bytes[i] ^ row[i]);
            count += kNibbleBits[bits & 0xF] + kNibbleBits[bits >> 4];
        }
        return count;
    }

private:
    const unsigned char* bytes;
};

#else

// A query descriptor held in vectors of up to 32 bytes, so that comparing it with many rows
// loads it once. Per row: XOR, byte counts added up (at most 8 per byte and vector, so a byte
// holds the sum of every vector of a 64-byte row), the bytes summed in 64-bit lanes, the lanes
// summed.
template <std::size_t kBytes>
class HammingQuery {
    static_assert(kBytes == 32 || kBytes == 64, "256- and 512-bit descriptors");
    using D8 = hwy::HWY_NAMESPACE::CappedTag<std::uint8_t, 32>;
    using V8 = hwy::HWY_NAMESPACE::Vec<D8>;
    static constexpr std::size_t kMostVectors = kBytes / 16;

public:
    explicit HammingQuery(const unsigned char* query) {
        namespace hn = hwy::HWY_NAMESPACE;
        const D8 d8;
        for (std::size_t i = 0; i < vectors(); ++i) {
            blocks[i] = hn::LoadU(d8, query + i * hn::Lanes(d8));
        }
    }

    HWY_INLINE std::uint32_t distanceTo(const unsigned char* row) const {
        namespace hn = hwy::HWY_NAMESPACE;
        const D8 d8;
        const hn::Repartition<std::uint64_t, D8> d64;
        auto counts = hn::PopulationCount(hn::Xor(blocks[0], hn::LoadU(d8, row)));
        for (std::size_t i = 1; i < vectors(); ++i) {
            counts = hn::Add(counts, hn::PopulationCount(hn::Xor(blocks[i], hn::LoadU(d8, row + i * hn::Lanes(d8)))));
        }
        return static_cast<std::uint32_t>(hn::GetLane(hn::SumOfLanes(d64, hn::SumsOf8(counts))));
    }

private:
    static std::size_t vectors() { return kBytes / hwy::HWY_NAMESPACE::Lanes(D8()); }

    V8 blocks[kMostVectors];
};

#endif

// The bit distance of the descriptors at a and b.
template <std::size_t kBytes>
HWY_INLINE std::uint32_t HammingOf(const unsigned char* a, const unsigned char* b) {
    return HammingQuery<kBytes>(a).distanceTo(b);
}

}  // namespace HWY_NAMESPACE
}  // namespace cmp
HWY_AFTER_NAMESPACE();

#endif  // include once per instruction set
