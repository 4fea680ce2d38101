#include "platform/compat/foundation/NSDate.h"
#include "platform/compat/foundation/NSDateFormatter.h"
#include "platform/compat/foundation/NSString_NSStringExtensionMethods.h"
#include "platform/compat/foundation/NSString_NSURLUtilities.h"
#include "platform/compat/foundation/NSURL.h"
#include "tests/support/EnvironmentVariableKept.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <optional>
#include <string>

namespace {

using Text = NSString_NSStringExtensionMethods;

TEST(NSString, NumericSearchComparesRunsOfDigitsByTheirValue) {
    struct Case {
        const char* a;
        const char* b;
        NSComparisonResult numeric;
        NSComparisonResult literal;
    };
    const Case cases[] = {
        {"9", "12", NSOrderedAscending, NSOrderedDescending},
        {"12.10", "12.9", NSOrderedDescending, NSOrderedAscending},
        {"12.0", "12", NSOrderedDescending, NSOrderedDescending},
        {"12.1", "12.1", NSOrderedSame, NSOrderedSame},
        {"iPad2,10", "iPad2,5", NSOrderedDescending, NSOrderedAscending},
        {"007", "7", NSOrderedSame, NSOrderedAscending},
        {"a", "b", NSOrderedAscending, NSOrderedAscending},
        {"", "1", NSOrderedAscending, NSOrderedAscending},
        {"99999999999999999999999", "99999999999999999999998", NSOrderedDescending, NSOrderedDescending},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Text::compare(c.a, c.b, NSNumericSearch), c.numeric) << c.a << " vs " << c.b;
        EXPECT_EQ(Text::compare(c.b, c.a, NSNumericSearch), -c.numeric) << c.b << " vs " << c.a;
        EXPECT_EQ(Text::compare(c.a, c.b, 0), c.literal) << c.a << " vs " << c.b;
    }
}

TEST(NSString, PercentEncodingComesOffOnlyWhereItGivesUtf8) {
    struct Case {
        const char* text;
        std::optional<std::string> decoded;
    };
    const Case cases[] = {
        {"x%20y", std::string("x y")},
        {"%C3%a9", std::string("\xC3\xA9")},
        {"YQ==", std::string("YQ==")},
        {"", std::string()},
        {"%zz", std::nullopt},
        {"%2", std::nullopt},
        {"a%", std::nullopt},
        {"%C3%28", std::nullopt},
        {"%E0%80%80", std::nullopt},
        {"%ED%A0%80", std::nullopt},
        {"%F4%90%80%80", std::nullopt},
        {"%00", std::string(1, '\0')},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(NSString_NSURLUtilities::stringByRemovingPercentEncoding(c.text), c.decoded) << c.text;
    }
}

TEST(NSURL, TextThatIsNoURLMakesNone) {
    const char* invalid[] = {"", "a b", "http://x/\xC3\xBC", "http://x/#a#b", "1http://x", "http://x/<p>", "ht tp://x"};
    for (const char* text : invalid) {
        EXPECT_EQ(NSURL::URLWithString(text), nullptr) << text;
    }
}

TEST(NSURL, ComponentsOfValidURLs) {
    struct Case {
        const char* text;
        std::optional<std::string> scheme;
        std::optional<std::string> host;
        std::optional<std::string> path;
        std::optional<std::string> query;
    };
    const auto none = std::nullopt;
    const Case cases[] = {
        {"https://example.com/a/b?c=1&d=2#top", "https", "example.com", "/a/b", "c=1&d=2"},
        {"http://user:secret@[::1]:8080/p%20q/", "http", "::1", "/p q", none},
        {"https://example.com:443", "https", "example.com", "", none},
        {"https://example.com/?", "https", "example.com", "/", ""},
        {"https://example.com/#f?x=1", "https", "example.com", "/", none},
        {"https://example.com/p?a=%zz", "https", "example.com", "/p", "a=%zz"},
        {"https://example.com/%zz", "https", "example.com", none, none},
        {"mailto:a@b.c", "mailto", none, "a@b.c", none},
        {"relative/p?q", none, none, "relative/p", "q"},
        {"?", none, none, "", ""},
    };
    for (const Case& c : cases) {
        const std::shared_ptr<NSURL> url = NSURL::URLWithString(c.text);
        ASSERT_NE(url, nullptr) << c.text;
        EXPECT_EQ(url->absoluteString(), c.text);
        EXPECT_EQ(url->scheme(), c.scheme) << c.text;
        EXPECT_EQ(url->host(), c.host) << c.text;
        EXPECT_EQ(url->path(), c.path) << c.text;
        EXPECT_EQ(url->query(), c.query) << c.text;
    }
}

TEST(NSDateFormatter, WritesTheTimeOfDayInTheLocalZone) {
    // Half an hour off a whole hour, so hours taken from the wrong zone show.
    const ovrix::test::EnvironmentVariableKept zone("TZ", std::string("XST-5:30"));
    NSDateFormatter formatter;
    formatter.setDateFormat("HH:mm:ss:SSS");
    EXPECT_EQ(formatter.dateFormat(), "HH:mm:ss:SSS");
    struct Case {
        double seconds;
        const char* format;
        const char* text;
    };
    const Case cases[] = {
        {1700000000.123, "HH:mm:ss:SSS", "03:43:20:123"},
        {1700000000.0009, "HH:mm:ss:SSS", "03:43:20:000"},
        {1700000000.5, "H'h'm s.S 'o''clock' ''", "3h43 20.5 o'clock '"},
        {-0.25, "HH:mm:ss:SSS", "05:29:59:750"},
        {0, "SSSSSSS mm", "0000000 30"},
    };
    for (const Case& c : cases) {
        formatter.setDateFormat(c.format);
        EXPECT_EQ(formatter.stringFromDate(NSDate::dateWithTimeIntervalSince1970(c.seconds)), c.text) << c.format;
    }
    EXPECT_EQ(formatter.stringFromDate(NSDate::dateWithTimeIntervalSince1970(std::nan(""))), "");
    EXPECT_NEAR(NSDate::date().timeIntervalSince1970(), static_cast<double>(std::time(nullptr)), 5.0);
}

}  // namespace
