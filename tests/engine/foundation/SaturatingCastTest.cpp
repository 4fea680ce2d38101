/*
 * Checks two double-to-integer conversions against tables of inputs. saturatingCast truncates
 * toward zero within the target type's range, clamps to the nearer limit beyond it, and maps NaN
 * to 0. checkedCast truncates the same way but returns an empty optional when the truncated value
 * falls outside the range, including for infinities and NaN.
 */
#include "engine/foundation/SaturatingCast.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>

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
        // Labels any failure with the input that caused it, since the loop runs one EXPECT for
        // every row.
        SCOPED_TRACE(c.value);
        EXPECT_EQ(saturatingCast<int>(c.value), c.expected);
    }
    // 9.3e18 exceeds the int64 maximum of about 9.22e18, so it clamps to the maximum; the negative
    // input clamps to the minimum.
    EXPECT_EQ(saturatingCast<std::int64_t>(9.3e18), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(saturatingCast<std::int64_t>(-9.3e18), std::numeric_limits<std::int64_t>::min());
    // For unsigned targets the lower limit is 0, so negative inputs clamp there.
    EXPECT_EQ(saturatingCast<unsigned>(-5.0), 0u);
    EXPECT_EQ(saturatingCast<unsigned>(4294967295.5), 4294967295u);
    EXPECT_EQ(saturatingCast<std::uint8_t>(300.0), 255);
}

TEST(SaturatingCast, ACheckedCastTruncatesWithinTheTypeAndGivesNothingBeyondIt) {
    constexpr double kInfinity = std::numeric_limits<double>::infinity();
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    const struct {
        double value;
        std::optional<std::int64_t> expected;
    } cases[] = {
        {0.0, 0},
        {-0.9, 0},
        {12.5e9, 12500000000LL},
        {-20.9, -20},
        {9223372036854774784.0, 9223372036854774784LL},  // the largest double below 2^63
        {9223372036854775808.0, std::nullopt},           // 2^63
        {1e19, std::nullopt},
        {-9223372036854775808.0, kMin},
        {-9223372036854777856.0, std::nullopt},  // the next double below -2^63
        {kInfinity, std::nullopt},
        {-kInfinity, std::nullopt},
        {std::numeric_limits<double>::quiet_NaN(), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(checkedCast<std::int64_t>(c.value), c.expected);
    }
    // 255.9 truncates to 255, which still fits in uint8_t; 256.0 does not fit.
    EXPECT_EQ(checkedCast<std::uint8_t>(255.9), std::optional<std::uint8_t>(255));
    EXPECT_EQ(checkedCast<std::uint8_t>(256.0), std::nullopt);
    // -0.5 truncates to 0 and is accepted, while -1.0 lies below the range.
    EXPECT_EQ(checkedCast<std::uint8_t>(-0.5), std::optional<std::uint8_t>(0));
    EXPECT_EQ(checkedCast<std::uint8_t>(-1.0), std::nullopt);
    // -2147483648.9 truncates to exactly INT_MIN, so it is accepted; -2147483649.0 is one below
    // it.
    EXPECT_EQ(checkedCast<int>(-2147483648.9), std::optional<int>(std::numeric_limits<int>::min()));
    EXPECT_EQ(checkedCast<int>(-2147483649.0), std::nullopt);
}

}  // namespace
}  // namespace keldra
