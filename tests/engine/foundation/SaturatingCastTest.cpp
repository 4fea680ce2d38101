#include "engine/foundation/SaturatingCast.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace keldra {
namespace {

TEST(SaturatingCast, TruncatesWithinTheTypeAndTakesTheNearerLimitBeyondIt) {
    constexpr double kInfinity = std::numeric_limits<double>::infinity();
    constexpr int kMax = std::numeric_limits<int>::max();
    constexpr int kMin = std::numeric_limits<int>::min();
    const struct {
        double value;
        int expected;
    } cases[] = {
        {0.0, 0},
        {20.9, 20},
        {-20.9, -20},
        {2147483647.0, kMax},
        {2147483647.9, kMax},
        {2147483648.0, kMax},  // a float radius of 2^31 - 1 rounds to this
        {1e300, kMax},
        {kInfinity, kMax},
        {-2147483648.0, kMin},
        {-2147483649.5, kMin},
        {-kInfinity, kMin},
        {std::numeric_limits<double>::quiet_NaN(), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(saturatingCast<int>(c.value), c.expected);
    }
    EXPECT_EQ(saturatingCast<std::int64_t>(9.3e18), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(saturatingCast<std::int64_t>(-9.3e18), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(saturatingCast<unsigned>(-5.0), 0u);
    EXPECT_EQ(saturatingCast<unsigned>(4294967295.5), 4294967295u);
    EXPECT_EQ(saturatingCast<std::uint8_t>(300.0), 255);
}

}  // namespace
}  // namespace keldra
