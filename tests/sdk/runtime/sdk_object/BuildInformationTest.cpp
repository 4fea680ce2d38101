/*
 * Checks what the build information objects report and how they turn into JSON, and that a version
 * number's text ignores the global C++ locale. The engine's object carries the engine's build
 * values, while the SDK's object joins the SDK and engine build numbers. The JSON must match one
 * exact styled text, so any change to key order, indentation or escaping shows up here. The locale
 * test swaps the global locale through an RAII guard and puts it back even when an assertion
 * fails.
 */
#include "sdk/runtime/sdk_object/BuildInformationInternal.h"
#include "sdk/runtime/sdk_object/VersionNumberInternal.h"

#include "engine/foundation/BuildValues.h"
#include "sdk/runtime/sdk_object/BuildValues.h"

#include <gtest/gtest.h>

#include <locale>
#include <regex>
#include <sstream>
#include <string>

namespace ovrix::universal_sdk {
namespace {

// Builds the exact text toJSONString must give: keys in alphabetical order, three-space
// indentation, " : " separators and a final newline. The values go in unescaped, so callers pass
// text that is already JSON-escaped.
std::string styledJson(const std::string& configuration, const std::string& date, const std::string& number) {
    return "{\n"
           "   \"buildConfiguration\" : \"" + configuration + "\",\n"
           "   \"buildDate\" : \"" + date + "\",\n"
           "   \"buildNumber\" : \"" + number + "\"\n"
           "}\n";
}

TEST(BuildInformationTest, EngineBuildInformationIsTheStyledObjectOfTheEngineValues) {
    const BuildInformationInternal information = BuildInformationInternal::createCVBuildInformationInternal();
    EXPECT_EQ(information.getBuildConfiguration(), "release");
    EXPECT_EQ(information.getBuildNumber(), keldra::gBuildNumber);
    EXPECT_EQ(information.getBuildDate(), keldra::gBuildDate);
    EXPECT_EQ(information.toJSONString(), styledJson("release", keldra::gBuildDate, keldra::gBuildNumber));
}

// With SDK number "12" and engine number "345", the expected text is "12-345"; the regex also
// requires both parts to be nonempty runs of digits.
TEST(BuildInformationTest, SdkBuildNumberJoinsTheSdkAndEngineNumbersWithAHyphen) {
    const BuildInformationInternal information = BuildInformationInternal::createBuildInformationInternal();
    EXPECT_EQ(information.getBuildConfiguration(), "release");
    EXPECT_EQ(information.getBuildNumber(), std::string(gBuildNumber) + "-" + keldra::gBuildNumber);
    EXPECT_TRUE(std::regex_match(information.getBuildNumber(), std::regex("[0-9]+-[0-9]+")))
        << information.getBuildNumber();
    EXPECT_EQ(information.toJSONString(),
              styledJson("release", gBuildDate, std::string(gBuildNumber) + "-" + keldra::gBuildNumber));
}

// The form is weekday, month, day padded with a space, time and a four-digit year, as the C
// library's textual date and time has it.
TEST(BuildInformationTest, BuildDatesHaveTheCLibraryDateAndTimeForm) {
    const std::regex form("(Sun|Mon|Tue|Wed|Thu|Fri|Sat) (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
                          "[ 123][0-9] [0-2][0-9]:[0-5][0-9]:[0-6][0-9] [0-9]{4}");
    EXPECT_TRUE(std::regex_match(gBuildDate, form)) << gBuildDate;
    EXPECT_TRUE(std::regex_match(keldra::gBuildDate, form)) << keldra::gBuildDate;
}

TEST(BuildInformationTest, TextsAreEscapedAsJsonStrings) {
    // From the expected output, the arguments are configuration, number and date: a quote must
    // become \" and a backslash \\.
    const BuildInformationInternal information("de\"bug", "7", "a\\b");
    EXPECT_EQ(information.toJSONString(), styledJson("de\\\"bug", "a\\\\b", "7"));
}

// Groups thousands with a comma, as many user locales do.
class ThousandsGrouping : public std::numpunct<char> {
protected:
    char do_thousands_sep() const override { return ','; }
    // "\3" groups digits in threes, so 1000 prints as "1,000".
    std::string do_grouping() const override { return "\3"; }
};

class GroupingLocale {
public:
    // std::locale::global returns the locale it replaces, so _saved keeps the host's locale; the
    // new locale owns the facet made with new.
    GroupingLocale() : _saved(std::locale::global(std::locale(std::locale::classic(), new ThousandsGrouping))) {}
    // Restoring in the destructor keeps the grouping from leaking into later tests, even when an
    // assertion returns early.
    ~GroupingLocale() { std::locale::global(_saved); }

private:
    std::locale _saved;
};

TEST(VersionNumberTest, TextIsPlainDecimalEvenUnderAGroupingLocale) {
    const VersionNumberInternal version(10, 1000, 0);
    EXPECT_EQ(version.toString(), "10.1000.0");

    const GroupingLocale grouping;
    std::ostringstream grouped;
    grouped << 1000u;
    // Guards the test itself: if the locale did not group, the check below could not tell a
    // locale-aware toString apart.
    ASSERT_EQ(grouped.str(), "1,000") << "the test locale must group digits";
    EXPECT_EQ(version.toString(), "10.1000.0");
    // The host's locale is back once the text is made.
    std::ostringstream after;
    // Still grouped here, because the guard lives until the end of the test, which shows that
    // toString did not replace the global locale.
    after << 1000u;
    EXPECT_EQ(after.str(), "1,000");
}

TEST(VersionNumberTest, TheBuildsVersionIsThreeNumbers) {
    const VersionNumberInternal version;
    EXPECT_EQ(version.toString(), std::to_string(version.getMajor()) + "." + std::to_string(version.getMinor()) +
                                      "." + std::to_string(version.getPatch()));
}

}  // namespace
}  // namespace ovrix::universal_sdk
