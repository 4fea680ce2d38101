/*
 * Tests error conversion between the SDK's Error and the NSError compat type in both directions,
 * along with OXErrorManager's user-facing sentences and OXWarning's initialisers. threeLevels
 * builds a three-deep Error chain in which each level owns the next through a unique_ptr, and the
 * first two tests convert it. The platform-to-SDK test also captures the log, to check that each
 * conversion writes exactly one line.
 */
#include "platform/compat/avfoundation/AVError.h"
#include "platform/compat/foundation/NSURLError.h"
#include "platform/ios/NSError_CppErrorConversion.h"
#include "platform/ios/OXErrorManager.h"
#include "platform/ios/OXWarning.h"
#include "platform/ios/TypeConverter.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using ovrix::apple::TypeConverter;
using ovrix::sdk::Error;

Error threeLevels() {
    // The root has no underlying error, and each outer level takes ownership of the one below it.
    auto root = std::make_unique<Error>(3, "com.ovrix.root", "root cause", nullptr, true);
    auto middle = std::make_unique<Error>(2, "com.ovrix.middle", "middle", std::move(root), true);
    return Error(1, "com.ovrix.top", "top", std::move(middle), true);
}

TEST(TypeConverter, AnSdkErrorChainBecomesAChainOfUnderlyingErrors) {
    const NSError converted = TypeConverter::convertToNativeError(threeLevels());
    // level walks down the converted chain through each NSUnderlyingErrorKey entry.
    const NSError* level = &converted;
    const struct {
        const char* domain;
        int code;
        const char* message;
    } expected[] = {{"com.ovrix.top", 1, "top"}, {"com.ovrix.middle", 2, "middle"}, {"com.ovrix.root", 3, "root cause"}};
    for (const auto& e : expected) {
        ASSERT_NE(level, nullptr) << e.domain;
        EXPECT_EQ(level->domain(), e.domain);
        EXPECT_EQ(level->code(), e.code);
        EXPECT_EQ(level->localizedDescription(), e.message);
        // objectOfTypeForKey yields null once a level has no underlying error, which ends the walk
        // after the root.
        level = level->userInfo().objectOfTypeForKey<NSError>(NSUnderlyingErrorKey);
    }
    EXPECT_EQ(level, nullptr) << "the root cause has no underlying error";
    // The top level holds exactly two user-info entries.
    EXPECT_EQ(converted.userInfo().count(), 2u);
}

TEST(NSErrorCppErrorConversion, KeepsOnlyTheMessageKey) {
    Error error = threeLevels();
    // Both conversions are checked alike on the same chain.
    for (const NSError& converted :
         {NSError_CppErrorConversion::fromCppError(error), NSError_CppErrorConversion::fromConstCppError(error)}) {
        EXPECT_EQ(converted.domain(), "com.ovrix.top");
        EXPECT_EQ(converted.code(), 1);
        // Only NSLocalizedDescriptionKey survives, so the middle and root levels are dropped.
        EXPECT_EQ(converted.userInfo().allKeys(), std::vector<std::string>{NSLocalizedDescriptionKey});
        EXPECT_EQ(converted.localizedDescription(), "top");
    }
    // Domain and message are read as C strings.
    const Error withNul(7, std::string("com.ovrix\0tail", 14), std::string("cut\0here", 8), nullptr, true);
    // The explicit lengths 14 and 8 keep the embedded NUL, and conversion stops at it, leaving
    // "com.ovrix" and "cut".
    const NSError cut = NSError_CppErrorConversion::fromConstCppError(withNul);
    EXPECT_EQ(cut.domain(), "com.ovrix");
    EXPECT_EQ(cut.localizedDescription(), "cut");
}

TEST(TypeConverter, APlatformErrorBecomesOneLoggedSdkErrorWithACodeThatFits) {
    const NSError underlying("NSPOSIXErrorDomain", 2);
    struct Case {
        NSInteger code;
        int expected;
    };
    // Codes outside 32 bits clamp to the nearest limit: 1 << 40 becomes INT32_MAX and INT32_MIN -
    // 1 becomes INT32_MIN, while -11800 and INT32_MAX pass through unchanged.
    const Case cases[] = {
        {-11800, -11800},
        {int64_t{1} << 40, INT32_MAX},
        {-(int64_t{1} << 40), INT32_MIN},
        {INT32_MAX, INT32_MAX},
        {static_cast<NSInteger>(INT32_MIN) - 1, INT32_MIN},
    };
    for (const Case& c : cases) {
        const NSError native(AVFoundationErrorDomain, c.code,
                             NSDictionary{{NSLocalizedDescriptionKey, std::string("Cannot Open")},
                                          {NSUnderlyingErrorKey, underlying}});
        // A fresh capture for each case, so each conversion must write exactly one line of its
        // own.
        ovrix::test::LogCapture log;
        const Error converted = TypeConverter::errorFromNativeError(native);
        EXPECT_EQ(converted.getCode(), c.expected) << c.code;
        EXPECT_EQ(converted.getDomain(), "AVFoundationErrorDomain");
        EXPECT_EQ(converted.getMessage(), "Cannot Open");
        // The underlying POSIX error is not carried across.
        EXPECT_EQ(converted.getUnderlyingError(), nullptr);
        ASSERT_EQ(log.lines().size(), 1u) << c.code;
        // The logged line carries the message and the clamped code, such as "Cannot Open (code
        // 2147483647)" for 1 << 40.
        EXPECT_NE(log.lines()[0].find("Cannot Open (code " + std::to_string(c.expected) + ")"), std::string::npos)
            << log.lines()[0];
    }
    // Without a message, Foundation's generated sentence.
    ovrix::test::LogCapture log;
    // The apostrophe is U+2019, and the domain and code are filled into the sentence.
    EXPECT_EQ(TypeConverter::errorFromNativeError(NSError("d", 4)).getMessage(),
              "The operation couldn\u2019t be completed. (d error 4.)");
}

TEST(OXErrorManager, SentencesByDomainAndCode) {
    struct Case {
        const char* domain;
        NSInteger code;
        std::optional<std::string> message;
        const char* sentence;
    };
    // In the URL domain, a known code appends ('message') when a message is given, while an
    // unknown code such as -1009 gives "Unknown URL Error", and an empty message still adds ('').
    // AVFoundation format errors quote only the extension: "clip.mov" gives ('mov'), and "clip",
    // which has none, gives (''). Other AVFoundation codes reuse the URL fallback with the domain,
    // code and message, so a negative code shows a double hyphen and a missing message prints
    // (null). Any other domain gives "Unknown Error".
    const Case cases[] = {
        {NSURLErrorDomain, NSURLErrorFileDoesNotExist, "a", "The requested URL was not found on this server. ('a')"},
        {NSURLErrorDomain, NSURLErrorFileDoesNotExist, std::nullopt, "The requested URL was not found on this server."},
        {NSURLErrorDomain, NSURLErrorUnknown, "u", "It seems that the URL you entered is pointing nowhere ('u')"},
        {NSURLErrorDomain, -1009, std::nullopt, "Unknown URL Error"},
        {NSURLErrorDomain, -1009, "", "Unknown URL Error ('')"},
        {AVFoundationErrorDomain, AVErrorFileFormatNotRecognized, "clip.mov", "This media format is not supported. ('mov')"},
        {AVFoundationErrorDomain, AVErrorFileFormatNotRecognized, "clip", "This media format is not supported. ('')"},
        {AVFoundationErrorDomain, AVErrorFileFormatNotRecognized, std::nullopt, "This media format is not supported."},
        {AVFoundationErrorDomain, AVErrorUnknown, "m", "Unknown URL Error (' (AVFoundationErrorDomain--11800) - ('m')')"},
        {AVFoundationErrorDomain, 12, std::nullopt, "Unknown URL Error (' (AVFoundationErrorDomain-12) - ('(null)')')"},
        {"com.example", 1, "x", "Unknown Error ('x')"},
        {"com.example", 1, std::nullopt, "Unknown Error"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(OXErrorManager::sdkErrorDescriptionForInternalError(NSError(c.domain, c.code), c.message), c.sentence)
            << c.domain << " " << c.code;
    }
}

TEST(OXWarning, InitialisedEmptyOrFromItsParts) {
    // A default warning has an empty domain, code -1, no user information and no description.
    const OXWarning empty;
    EXPECT_EQ(empty.domain(), "");
    EXPECT_EQ(empty.code(), -1);
    EXPECT_EQ(empty.userInfo().count(), 0u);
    EXPECT_EQ(empty.localizedDescription(), std::nullopt);

    OXWarning warning("com.ovrix.warning", 3, NSDictionary{{NSLocalizedDescriptionKey, std::string("from user info")}});
    EXPECT_EQ(warning.domain(), "com.ovrix.warning");
    EXPECT_EQ(warning.code(), 3);
    // The description is kept apart from the user information and changes only through
    // setLocalizedDescription.
    EXPECT_EQ(warning.localizedDescription(), std::nullopt) << "never taken from the user information";
    warning.setLocalizedDescription(std::string("set on its own"));
    warning.setCode(4);
    EXPECT_EQ(warning.localizedDescription(), "set on its own");
    EXPECT_EQ(warning.code(), 4);
}

}  // namespace
