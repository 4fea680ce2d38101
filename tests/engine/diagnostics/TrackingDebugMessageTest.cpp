/*
 * Checks the tracking debug line: the integer counts as given, and two ratios printed with three
 * significant digits. A zero divisor must print inf or nan, and a global locale with a decimal
 * comma and digit grouping must not change the text.
 */
#include "engine/diagnostics/TrackingDebugMessage.h"

#include <gtest/gtest.h>

#include <locale>
#include <string>
#include <vector>

namespace {

struct MessageCase {
    int attempted;
    int kltFound;
    int kltInliers;
    int descFound;
    int descInliers;
    std::string expected;
};

TEST(TrackingDebugMessage, PrintsCountsAndRatiosWithThreeSignificantDigits) {
    const std::vector<MessageCase> cases = {
        {200, 50, 40, 60, 30, "klt-inl: 40/50, desc-inl: 30/60 (of 200 att.) , fnd-r: 0.55 inl-r: 0.636"},
        {3, 1, 1, 0, 0, "klt-inl: 1/1, desc-inl: 0/0 (of 3 att.) , fnd-r: 0.333 inl-r: 1"},
        {1000, 1234, 1000, 0, 0, "klt-inl: 1000/1234, desc-inl: 0/0 (of 1000 att.) , fnd-r: 1.23 inl-r: 0.81"},
        {100000, 1, 0, 0, 0, "klt-inl: 0/1, desc-inl: 0/0 (of 100000 att.) , fnd-r: 1e-05 inl-r: 0"},
    };
    for (const MessageCase& c : cases) {
        EXPECT_EQ(keldra::getTrackingDebugMessage(c.attempted, c.kltFound, c.kltInliers, c.descFound, c.descInliers),
                  c.expected);
    }
}

TEST(TrackingDebugMessage, ZeroDivisorsPrintAsInfinityOrNaN) {
    // fnd-r is (5+0)/0 = inf, while inl-r is still 2/5 = 0.4.
    EXPECT_EQ(keldra::getTrackingDebugMessage(0, 5, 2, 0, 0),
              "klt-inl: 2/5, desc-inl: 0/0 (of 0 att.) , fnd-r: inf inl-r: 0.4");
    const std::string nothingFound = keldra::getTrackingDebugMessage(0, 0, 0, 0, 0);
    // rfind from position 0 returns 0 only when the text begins with this prefix.
    EXPECT_EQ(nothingFound.rfind("klt-inl: 0/0, desc-inl: 0/0 (of 0 att.) , fnd-r: ", 0), 0u) << nothingFound;
    EXPECT_NE(nothingFound.find("nan inl-r: "), std::string::npos) << nothingFound;
    EXPECT_EQ(nothingFound.substr(nothingFound.size() - 3), "nan") << nothingFound;
}

// A global locale with a decimal comma and digit grouping, as an app may set.
struct GroupingPunctuation : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    // "\3" groups digits in threes, so a locale-aware stream would print 40000 as "40.000" and
    // 0.55 as "0,55".
    std::string do_grouping() const override { return "\3"; }
};

TEST(TrackingDebugMessage, AppendsTheSameLineWhateverTheGlobalLocale) {
    const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new GroupingPunctuation));
    std::string text = "coarse\n";
    // The line is appended to existing text with no newline inserted before it.
    keldra::appendTrackingDebugMessage(text, 200000, 50000, 40000, 60000, 30000);
    text += '\n';
    keldra::appendTrackingDebugMessage(text, 3, 1, 1, 0, 0);
    // The previous global locale is restored before the check, so later tests run under it.
    std::locale::global(previous);
    EXPECT_EQ(text,
              "coarse\nklt-inl: 40000/50000, desc-inl: 30000/60000 (of 200000 att.) , fnd-r: 0.55 inl-r: 0.636\n"
              "klt-inl: 1/1, desc-inl: 0/0 (of 3 att.) , fnd-r: 0.333 inl-r: 1");
}

}  // namespace
