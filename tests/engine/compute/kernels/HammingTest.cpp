#include "engine/compute/kernels/Hamming.h"
#include "engine/compute/kernels/VectorTargets.h"

#include <gtest/gtest.h>

#include <bitset>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace cmp {
namespace {

using ByteKernel = HammingKernel;
using WordKernel = std::uint32_t (*)(const std::uint32_t*, const std::uint32_t*);

struct Width {
    std::size_t bytes;
    ByteKernel byteKernel;
    WordKernel wordKernel;
    HammingRowsKernel rowsKernel;
};

const Width kWidths[] = {
    {32, &hamming_distance_256, &hamming_distance_256, &hamming_distances_256},
    {64, &hamming_distance_512, &hamming_distance_512, &hamming_distances_512},
};

std::uint32_t bitsetCount(const unsigned char* a, const unsigned char* b, std::size_t bytes) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < bytes; ++i) {
        count += std::bitset<8>(static_cast<unsigned char>(a[i] ^ b[i])).count();
    }
    return static_cast<std::uint32_t>(count);
}

// Runs `check` once for every instruction set the kernels were built for and this machine runs,
// so each of them is held to the same counts.
template <typename Check>
void forEachInstructionSet(Check check) {
    for (const std::int64_t target : VectorTargets::available()) {
        SCOPED_TRACE(VectorTargets::name(target));
        const VectorTargets::Only only(target);
        check();
    }
}

TEST(HammingDistance, EqualDescriptorsAndComplements) {
    forEachInstructionSet([] {
        std::mt19937 random(7);
        for (const Width& width : kWidths) {
            std::vector<unsigned char> a(width.bytes), complement(width.bytes);
            for (std::size_t i = 0; i < width.bytes; ++i) {
                a[i] = static_cast<unsigned char>(random());
                complement[i] = static_cast<unsigned char>(~a[i]);
            }
            EXPECT_EQ(width.byteKernel(a.data(), a.data()), 0u) << width.bytes;
            EXPECT_EQ(width.byteKernel(a.data(), complement.data()), 8 * width.bytes) << width.bytes;
            EXPECT_EQ(width.byteKernel(complement.data(), a.data()), 8 * width.bytes) << width.bytes;
        }
    });
}

TEST(HammingDistance, RandomUnalignedPairsCountAsBitsetDoes) {
    forEachInstructionSet([] {
        std::mt19937 random(2024);
        // Room for a descriptor at every offset 0..15 past an aligned start.
        std::vector<unsigned char> first(64 + 16), second(64 + 16);
        for (int trial = 0; trial < 500; ++trial) {
            for (auto& byte : first) {
                byte = static_cast<unsigned char>(random());
            }
            for (auto& byte : second) {
                // Sparse, dense and mixed differences alike.
                byte = trial % 3 == 0 ? static_cast<unsigned char>(random())
                                      : static_cast<unsigned char>(byte ^ (1u << (random() % 8)));
            }
            const std::size_t offsetA = static_cast<std::size_t>(trial) % 16;
            const std::size_t offsetB = static_cast<std::size_t>(trial * 7 + 3) % 16;
            for (const Width& width : kWidths) {
                const unsigned char* a = first.data() + offsetA;
                const unsigned char* b = second.data() + offsetB;
                ASSERT_EQ(width.byteKernel(a, b), bitsetCount(a, b, width.bytes))
                    << width.bytes << " bytes, offsets " << offsetA << ", " << offsetB;
            }
        }
    });
}

TEST(HammingDistance, WordAndByteFormsAgree) {
    forEachInstructionSet([] {
        std::mt19937 random(99);
        for (int trial = 0; trial < 200; ++trial) {
            // Words packed the forests' way: four bytes each, the first byte most significant.
            std::vector<unsigned char> bytesA(64), bytesB(64);
            std::vector<std::uint32_t> wordsA(16), wordsB(16);
            for (std::size_t i = 0; i < 64; ++i) {
                bytesA[i] = static_cast<unsigned char>(random());
                bytesB[i] = static_cast<unsigned char>(trial % 2 ? random() : bytesA[i] ^ (random() & 0x11));
            }
            for (std::size_t w = 0; w < 16; ++w) {
                for (std::size_t k = 0; k < 4; ++k) {
                    wordsA[w] = (wordsA[w] << 8) | bytesA[4 * w + k];
                    wordsB[w] = (wordsB[w] << 8) | bytesB[4 * w + k];
                }
            }
            for (const Width& width : kWidths) {
                const std::uint32_t expected = bitsetCount(bytesA.data(), bytesB.data(), width.bytes);
                ASSERT_EQ(width.wordKernel(wordsA.data(), wordsB.data()), expected) << width.bytes;
                ASSERT_EQ(width.byteKernel(bytesA.data(), bytesB.data()), expected) << width.bytes;
            }
        }
    });
}

// One query against runs of rows: every row at its stride (packed, padded, an odd step off any
// alignment), exactly `count` distances written, and the same counts as the pair form.
TEST(HammingDistance, RowFormsCountEveryRowAsThePairFormDoes) {
    forEachInstructionSet([] {
        std::mt19937 random(31);
        for (const Width& width : kWidths) {
            for (const std::size_t padding : {std::size_t{0}, std::size_t{5}, std::size_t{64}}) {
                for (const std::size_t count : {std::size_t{0}, std::size_t{1}, std::size_t{3}, std::size_t{41}}) {
                    const std::size_t stride = width.bytes + padding;
                    std::vector<unsigned char> rows(1 + stride * count + width.bytes);
                    std::vector<unsigned char> query(1 + width.bytes);
                    for (auto* bytes : {&rows, &query}) {
                        for (unsigned char& byte : *bytes) {
                            byte = static_cast<unsigned char>(random());
                        }
                    }
                    // Bytes past the last distance must stay as they are.
                    std::vector<std::uint32_t> out(count + 2, 0xDEADBEEFu);
                    const unsigned char* first = rows.data() + 1;
                    width.rowsKernel(query.data() + 1, first, stride, count, out.data());
                    for (std::size_t i = 0; i < count; ++i) {
                        ASSERT_EQ(out[i], width.byteKernel(query.data() + 1, first + i * stride))
                            << width.bytes << " bytes, stride " << stride << ", row " << i << " of " << count;
                        ASSERT_EQ(out[i], bitsetCount(query.data() + 1, first + i * stride, width.bytes));
                    }
                    EXPECT_EQ(out[count], 0xDEADBEEFu);
                    EXPECT_EQ(out[count + 1], 0xDEADBEEFu);
                }
            }
        }
    });
}

TEST(HammingDistance, ReadsExactlyItsWidth) {
    // Bytes past the descriptor differ wildly; a kernel reading them would count them.
    std::vector<unsigned char> a(128, 0x00), b(128, 0xFF);
    std::memset(b.data(), 0x01, 64);
    EXPECT_EQ(hamming_distance_256(a.data(), b.data()), 32u);
    EXPECT_EQ(hamming_distance_512(a.data(), b.data()), 64u);
}

}  // namespace
}  // namespace cmp
