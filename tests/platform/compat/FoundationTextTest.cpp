/*
 * Checks the text-facing pieces: string comparison with NSNumericSearch, percent decoding, parsing
 * of URLs and file URLs, date formatting in the local zone, and JSON reading. Most tests are
 * tables of inputs and expected results; each row is run through the function under test, with the
 * input streamed into the failure message. Optional expectations tell "absent" (std::nullopt)
 * apart from "present but empty", and several URL and decoding rows depend on that difference. The
 * date test pins TZ for its scope through EnvironmentVariableKept.
 */
#include "platform/compat/foundation/NSDate.h"
#include "platform/compat/foundation/NSDateFormatter.h"
#include "platform/compat/foundation/NSString_NSStringExtensionMethods.h"
#include "platform/compat/foundation/NSString_NSURLUtilities.h"
#include "platform/compat/foundation/FoundationErrors.h"
#include "platform/compat/foundation/NSArray.h"
#include "platform/compat/foundation/NSData.h"
#include "platform/compat/foundation/NSDictionary.h"
#include "platform/compat/foundation/NSJSONSerialization.h"
#include "platform/compat/foundation/NSNull.h"
#include "platform/compat/foundation/NSNumber.h"
#include "platform/compat/foundation/NSURL.h"
#include "tests/support/EnvironmentVariableKept.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <optional>
#include <string>
#include <unistd.h>

namespace {

using Text = NSString_NSStringExtensionMethods;

TEST(NSString, NumericSearchComparesRunsOfDigitsByTheirValue) {
    struct Case {
        const char* a;
        const char* b;
        NSComparisonResult numeric;
        NSComparisonResult literal;
    };
    // With NSNumericSearch, digit runs compare by value, so "9" < "12" and "12.10" > "12.9", while
    // a literal compare goes character by character. "007" equals "7" numerically but sorts first
    // literally because '0' < '7', and the 23-digit rows show that values past 64 bits still
    // compare correctly.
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
        // Swapping the operands must negate the result, which the enum's values of -1, 0 and 1
        // allow.
        EXPECT_EQ(Text::compare(c.b, c.a, NSNumericSearch), -c.numeric) << c.b << " vs " << c.a;
        EXPECT_EQ(Text::compare(c.a, c.b, 0), c.literal) << c.a << " vs " << c.b;
    }
}

TEST(NSString, PercentEncodingComesOffOnlyWhereItGivesUtf8) {
    struct Case {
        const char* text;
        std::optional<std::string> decoded;
    };
    // Hex digits may be either case. Any bad or incomplete escape, or escapes whose bytes together
    // are not well-formed UTF-8, make the result nullopt rather than a partly decoded string. Text
    // with no '%' comes back unchanged, and %00 yields one NUL character.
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
    // The rejected inputs include the empty string, unescaped spaces, raw non-ASCII bytes, a
    // second '#', a scheme starting with a digit, and unescaped angle brackets.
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
    // host drops the user info, the port and the IPv6 brackets. path is percent-decoded and
    // becomes nullopt when its escapes are invalid, whereas query is returned raw even with %zz. A
    // '?' after '#' belongs to the fragment, a lone '?' gives an empty rather than an absent
    // query, and "mailto:" or relative text has no host.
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
        // absoluteString returns the text exactly as given, so parsing never rewrites the URL.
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
        // These are seconds since 1970 in UTC. With TZ at "XST-5:30", local time is 5 h 30 min
        // ahead: 1700000000 s is 80000 s past a UTC midnight, 22:13:20, which gives 03:43:20
        // local, and -0.25 s is 23:59:59.750 UTC, which gives 05:29:59.750 local.
        double seconds;
        const char* format;
        const char* text;
    };
    // Fractions are truncated, so .0009 prints as 000. Quoted text is copied literally and ''
    // writes one apostrophe, inside or outside quotes. A single H or S gives an unpadded hour or
    // tenths, and seven S letters pad a zero fraction to seven digits.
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
    // A NaN time formats as an empty string.
    EXPECT_EQ(formatter.stringFromDate(NSDate::dateWithTimeIntervalSince1970(std::nan(""))), "");
    // NSDate::date() reads the current clock; the 5 s margin absorbs the gap between the two
    // reads.
    EXPECT_NEAR(NSDate::date().timeIntervalSince1970(), static_cast<double>(std::time(nullptr)), 5.0);
}

}  // namespace

namespace {

TEST(NSURL, FileURLsEncodeThePathAndGiveItBack) {
    struct Case {
        const char* path;
        const char* url;
    } cases[] = {
        {"/data/a b/c.oxc", "file:///data/a%20b/c.oxc"},
        {"/data/caf\xC3\xA9 100%.oxc", "file:///data/caf%C3%A9%20100%25.oxc"},
        {"/data/q?x#y", "file:///data/q%3Fx%23y"},
        {"/tmp", "file:///tmp/"},  // a directory ends in "/"
    };
    for (const Case& c : cases) {
        const std::shared_ptr<NSURL> url = NSURL::fileURLWithPath(c.path);
        ASSERT_NE(url, nullptr) << c.path;
        EXPECT_EQ(url->absoluteString(), c.url);
        EXPECT_TRUE(url->isFileURL());
        EXPECT_EQ(url->fileSystemRepresentation(), std::optional<std::string>(c.path)) << c.path;
        // Parsing the produced text again must give back the same path, which shows that the
        // encoding and the decoding agree.
        const std::shared_ptr<NSURL> reparsed = NSURL::URLWithString(url->absoluteString());
        ASSERT_NE(reparsed, nullptr) << "the text is a valid URL";
        EXPECT_EQ(reparsed->fileSystemRepresentation(), url->fileSystemRepresentation());
    }
    // An empty path makes no URL.
    EXPECT_EQ(NSURL::fileURLWithPath(""), nullptr);
}

TEST(NSURL, RelativeFilePathsAreMadeAbsoluteAndOnlyFileSchemesAreFileURLs) {
    char directory[4096];
    ASSERT_NE(getcwd(directory, sizeof directory), nullptr);
    // A relative name is resolved against the working directory, even though no such file exists.
    const std::shared_ptr<NSURL> relative = NSURL::fileURLWithPath("no-such-file.oxc");
    ASSERT_NE(relative, nullptr);
    std::string base = directory;
    // getcwd gives no trailing slash except for the root itself, so a slash is added only when it
    // is missing.
    if (base.back() != '/') {
        base += '/';
    }
    EXPECT_EQ(relative->fileSystemRepresentation(), std::optional<std::string>(base + "no-such-file.oxc"));

    // Scheme matching ignores case but needs the exact word file, so "files" is not a file URL.
    EXPECT_TRUE(NSURL::URLWithString("FILE:///x")->isFileURL());
    EXPECT_FALSE(NSURL::URLWithString("https://example.invalid/x")->isFileURL());
    EXPECT_FALSE(NSURL::URLWithString("files:///x")->isFileURL());
    EXPECT_EQ(NSURL::URLWithString("file:///a%00b")->fileSystemRepresentation(), std::nullopt)
        << "a NUL byte is no file system path";
}

// Wraps the string's bytes, without a terminating NUL, as the NSData input that JSONObjectWithData
// takes.
NSData jsonData(const std::string& text) {
    return NSData::dataWithBytes(text.data(), text.size());
}

TEST(NSJSONSerialization, ReadsObjectsAndArraysIntoFoundationValues) {
    // The object repeats key "s" and includes UINT64_MAX, which fits no signed 64-bit integer. It
    // also has a null, which is checked below as an NSNull object rather than as an absent key.
    const id object = NSJSONSerialization::JSONObjectWithData(
        jsonData(R"({"s": "x", "i": -3, "u": 18446744073709551615, "d": 1.5, "b": true, "n": null,
                     "a": [1, "two"], "o": {"k": 2}, "s": "last"})"),
        0);
    const auto* dictionary = std::any_cast<NSDictionary>(&object);
    ASSERT_NE(dictionary, nullptr);
    EXPECT_EQ(*dictionary->objectOfTypeForKey<std::string>("s"), "last") << "a duplicated key keeps its last value";
    EXPECT_EQ(dictionary->objectOfTypeForKey<NSNumber>("i")->integerValue(), -3);
    EXPECT_EQ(dictionary->objectOfTypeForKey<NSNumber>("u")->unsignedLongLongValue(), 18446744073709551615ull);
    EXPECT_EQ(dictionary->objectOfTypeForKey<NSNumber>("d")->doubleValue(), 1.5);
    EXPECT_TRUE(dictionary->objectOfTypeForKey<NSNumber>("b")->boolValue());
    EXPECT_NE(dictionary->objectOfTypeForKey<NSNull>("n"), nullptr);
    const auto* array = dictionary->objectOfTypeForKey<NSArray>("a");
    ASSERT_NE(array, nullptr);
    ASSERT_EQ(array->count(), 2u);
    EXPECT_EQ(std::any_cast<std::string>(array->objectAtIndex(1)), "two");
    EXPECT_EQ(dictionary->objectOfTypeForKey<NSDictionary>("o")->objectOfTypeForKey<NSNumber>("k")->intValue(), 2);

    // A top-level array is accepted as well as an object.
    const id top = NSJSONSerialization::JSONObjectWithData(jsonData("[]"), 0);
    ASSERT_NE(std::any_cast<NSArray>(&top), nullptr);
}

TEST(NSJSONSerialization, TextThatIsNoJsonObjectOrArrayMakesNoneAndAnError) {
    const std::string deep = std::string(600, '[') + std::string(600, ']');
    // The rejected inputs are empty or unterminated text, scalar top-level values, a trailing
    // comma, trailing text, a comment, a stray non-UTF-8 byte, a malformed UTF-8 sequence inside a
    // string, and 600 levels of nested arrays. Each of them yields no value and the same
    // corrupt-data error.
    const std::string cases[] = {"", "[1", "42", "\"text\"", "null", "{\"a\": 1,}", "[1] x", "// c\n{}", "\xff{}",
                                 std::string("{\"a\":\"\xC0\xAF\"}"), deep};
    for (const std::string& text : cases) {
        NSError error;
        const id value = NSJSONSerialization::JSONObjectWithData(jsonData(text), 0, &error);
        // substr(0, 20) keeps the 1200-character nesting case from flooding the failure message.
        EXPECT_FALSE(value.has_value()) << text.substr(0, 20);
        EXPECT_EQ(error.domain(), NSCocoaErrorDomain) << text.substr(0, 20);
        EXPECT_EQ(error.code(), NSPropertyListReadCorruptError);
    }
    // Passing no NSError pointer still just returns an empty value.
    EXPECT_FALSE(NSJSONSerialization::JSONObjectWithData(jsonData("{"), 0).has_value()) << "no error out-parameter";
}

}  // namespace
