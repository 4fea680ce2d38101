/*
 * Checks the build-stamp helpers. makeBuildDateText turns the compiler's date and time strings
 * into a 24-character text, laid out the way the C library prints a time, with the weekday worked
 * out from the date. isDecimalText accepts only non-empty runs of decimal digits. The date cases
 * are table-driven, and each is named after its row.
 */
#include "common/core/BuildText.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace ovrix::common_code {
namespace {

struct BuildDateCase {
    const char* name;
    const char* date;
    const char* time;
    const char* expected;
};

// Lets GoogleTest print a failing case by its name rather than as raw bytes.
void PrintTo(const BuildDateCase& c, std::ostream* out) {
    *out << c.name;
}

class BuildDateTextTest : public testing::TestWithParam<BuildDateCase> {};

TEST_P(BuildDateTextTest, HasTheCLibraryLayoutWithTheRightWeekday) {
    const BuildDateCase& c = GetParam();
    EXPECT_EQ(std::string(makeBuildDateText(c.date, c.time).data()), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Dates, BuildDateTextTest,
    testing::Values(BuildDateCase{"Sunday", "Dec 13 2026", "16:07:03", "Sun Dec 13 16:07:03 2026"},
                    // A day below 10 keeps the space padding the compiler gives it.
                    BuildDateCase{"SingleDigitDay", "Mar  1 2024", "00:00:00", "Fri Mar  1 00:00:00 2024"},
                    // Leap day, and January and February counted in the previous year.
                    BuildDateCase{"LeapDay", "Feb 29 2000", "23:59:59", "Tue Feb 29 23:59:59 2000"},
                    BuildDateCase{"January", "Jan  1 2000", "12:00:00", "Sat Jan  1 12:00:00 2000"},
                    BuildDateCase{"CenturyNotLeap", "Mar  1 2100", "01:02:03", "Mon Mar  1 01:02:03 2100"}),
    [](const testing::TestParamInfo<BuildDateCase>& info) { return std::string(info.param.name); });

TEST(BuildTextTest, TheCompilersOwnDateIsTwentyFourCharacters) {
    // Because it is constexpr, the text is built while compiling. "Sun Dec 13 16:07:03 2026" is
    // 3+1+3+1+2+1+8+1+4 characters, which gives the 24.
    constexpr BuildDateText text = makeBuildDateText(__DATE__, __TIME__);
    EXPECT_EQ(std::string(text.data()).size(), 24u);
}

TEST(BuildTextTest, BuildNumbersAreDecimalDigitsOnly) {
    EXPECT_TRUE(isDecimalText("0"));
    EXPECT_TRUE(isDecimalText("20261213"));
    // The empty text, a letter, a sign, a decimal point and a leading space each make the text
    // fail.
    for (const char* text : {"", "12a", "-1", "1.2", " 1"}) {
        EXPECT_FALSE(isDecimalText(text)) << '"' << text << '"';
    }
}

}  // namespace
}  // namespace ovrix::common_code
