#include "engine/geometry/SmallQrRank.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace keldra {
namespace {

// The sum of `rank` outer products v v^T of random vectors: a symmetric size x size matrix of
// that rank.
std::vector<float> ofRank(int size, int rank, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> entry(-1.0f, 1.0f);
    std::vector<float> a(static_cast<std::size_t>(size * size), 0.0f);
    for (int k = 0; k < rank; ++k) {
        std::vector<float> v(static_cast<std::size_t>(size));
        for (float& value : v) {
            value = entry(random);
        }
        for (int r = 0; r < size; ++r) {
            for (int c = 0; c < size; ++c) {
                a[static_cast<std::size_t>(r * size + c)] +=
                    v[static_cast<std::size_t>(r)] * v[static_cast<std::size_t>(c)];
            }
        }
    }
    return a;
}

TEST(SmallQrRank, CountsThePivotsAboveSizeTimesEpsilonOfTheLargest) {
    for (const int size : {1, 4, 9, 12}) {
        for (int rank = 0; rank <= size; ++rank) {
            EXPECT_EQ(SmallQrRank::rank(ofRank(size, rank, static_cast<unsigned>(size * 100 + rank)).data(), size),
                      rank)
                << size << " x " << size;
        }
    }
    // diag(1e8, 1, ..., 1, d): with 9 x 9 the threshold is 1e8 * 9 * 2^-23, about 107.
    struct Case {
        float small;
        int rank;
    };
    for (const Case& c : {Case{1000.0f, 9}, Case{108.0f, 9}, Case{106.0f, 8}}) {
        std::vector<float> a(81, 0.0f);
        a[0] = 1e8f;
        for (int i = 1; i < 9; ++i) {
            a[static_cast<std::size_t>(10 * i)] = 1000.0f;
        }
        a[80] = c.small;
        EXPECT_EQ(SmallQrRank::rank(a.data(), 9), c.rank) << c.small;
    }
}

}  // namespace
}  // namespace keldra
