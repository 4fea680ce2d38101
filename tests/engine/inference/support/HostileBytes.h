#pragma once

// Damaged copies of a good model file, for the tests that feed outside bytes to a reader.

#include <cstddef>
#include <random>
#include <vector>

namespace keldra::test {

// Every proper prefix of `bytes`, shortest first.
template <typename Use>
void forEachTruncation(const std::vector<unsigned char>& bytes, Use use) {
    for (std::size_t size = 0; size < bytes.size(); ++size) {
        use(std::vector<unsigned char>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size)));
    }
}

// `count` copies of `bytes`, each with one bit flipped at a position drawn from `seed`.
template <typename Use>
void forEachBitFlip(const std::vector<unsigned char>& bytes, unsigned seed, int count, Use use) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<std::size_t> byte(0, bytes.size() - 1);
    std::uniform_int_distribution<int> bit(0, 7);
    for (int i = 0; i < count; ++i) {
        std::vector<unsigned char> flipped = bytes;
        const std::size_t at = byte(random);
        flipped[at] = static_cast<unsigned char>(flipped[at] ^ (1u << bit(random)));
        use(flipped);
    }
}

}  // namespace keldra::test
