#pragma once

#include "engine/compute/kernels/VectorTargets.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace cmp::test {

// Widths and heights for vector-against-scalar tests: below one vector step, around the steps
// of 16 and 32 bytes, and odd sizes whose rows end in a tail.
struct ImageSize {
    int width;
    int height;
};

inline const std::vector<ImageSize>& vectorTestSizes() {
    static const std::vector<ImageSize> sizes = {{1, 1},  {2, 2},   {3, 5},   {7, 3},   {15, 4},  {16, 2},
                                                 {17, 9}, {31, 6},  {32, 5},  {33, 11}, {47, 7},  {63, 17},
                                                 {64, 8}, {65, 13}, {97, 23}, {129, 9}, {161, 37}};
    return sizes;
}

inline std::vector<unsigned char> randomBytes(std::size_t count, uint32_t seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> byte(0, 255);
    std::vector<unsigned char> bytes(count);
    for (unsigned char& b : bytes) {
        b = static_cast<unsigned char>(byte(random));
    }
    return bytes;
}

// Runs a test once per instruction set this machine runs, the kernels restricted to it.
class PerVectorTarget : public testing::TestWithParam<int64_t> {
protected:
    void SetUp() override { _only.emplace(GetParam()); }
    void TearDown() override { _only.reset(); }

private:
    std::optional<VectorTargets::Only> _only;
};

inline std::string targetName(const testing::TestParamInfo<int64_t>& info) {
    return VectorTargets::name(info.param);
}

}  // namespace cmp::test
