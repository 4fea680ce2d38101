/*
 * Tests value types and small system shims: NSNumber conversions and comparison, the dictionary,
 * array and error types, string path and number parsing, CoreMedia times and format descriptions,
 * CoreGraphics geometry, NSLog, sysctlbyname, the main bundle's information, optional selectors on
 * NSObject, and message() through weak references. Most tests compare a table of inputs against
 * expected values case by case. The tests that change process-wide state, namely the captured
 * system log and the main bundle's dictionary, put it back before they end.
 */
#include "platform/compat/coregraphics/CGAffineTransform.h"
#include "platform/compat/coregraphics/CGGeometry.h"
#include "platform/compat/coremedia/CMFormatDescription.h"
#include "platform/compat/coremedia/CMTime.h"
#include "platform/compat/corevideo/CVPixelBuffer.h"
#include "platform/compat/foundation/NSArray.h"
#include "platform/compat/foundation/NSBundle.h"
#include "platform/compat/foundation/NSError.h"
#include "platform/compat/foundation/NSException.h"
#include "platform/compat/foundation/NSLog.h"
#include "platform/compat/foundation/NSMutableDictionary.h"
#include "platform/compat/foundation/NSNumber.h"
#include "platform/compat/foundation/NSObject.h"
#include "platform/compat/foundation/NSString_NSStringExtensionMethods.h"
#include "platform/compat/foundation/NSString_NSStringPathExtensions.h"
#include "platform/compat/foundation/message.h"
#include "platform/compat/sys/sysctl.h"

#include <gtest/gtest.h>

#include <sys/utsname.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

TEST(NSNumber, ReadsConvertAsCDoesAndSaturateWhereCWouldBeUndefined) {
    struct Case {
        NSNumber number;
        int asInt;
        // Integer sources convert as C does between integer types: UINT64_MAX wraps to -1 as a
        // signed value and to UINT32_MAX as an unsigned int, and -7 read as unsigned wraps the
        // same way.
        long long asLongLong;
        unsigned int asUnsigned;
        double asDouble;
        // boolValue is false only for zero in these rows; NaN reads as true.
        bool asBool;
        const char* text;
    };
    // Reads that would be undefined casts in C saturate instead. A double beyond a type's range
    // gives that type's limit, a negative double read as unsigned gives 0, and NaN gives 0, while
    // in-range doubles truncate toward zero: 2.75 gives 2 and -2.75 gives -2.
    const Case cases[] = {
        {NSNumber(true), 1, 1, 1, 1.0, true, "1"},
        {NSNumber(-7), -7, -7, static_cast<unsigned>(-7), -7.0, true, "-7"},
        {NSNumber(2.75), 2, 2, 2, 2.75, true, "2.75"},
        {NSNumber(-2.75), -2, -2, 0, -2.75, true, "-2.75"},
        {NSNumber(1e30), INT32_MAX, INT64_MAX, UINT32_MAX, 1e30, true, "1e+30"},
        {NSNumber(-1e30), INT32_MIN, INT64_MIN, 0, -1e30, true, "-1e+30"},
        {NSNumber(std::nan("")), 0, 0, 0, std::nan(""), true, "nan"},
        {NSNumber(0.0), 0, 0, 0, 0.0, false, "0"},
        {NSNumber(static_cast<unsigned long long>(UINT64_MAX)), -1, -1, UINT32_MAX, 18446744073709551615.0, true,
         "18446744073709551615"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.number.intValue(), c.asInt);
        EXPECT_EQ(c.number.longLongValue(), c.asLongLong);
        EXPECT_EQ(c.number.unsignedIntValue(), c.asUnsigned);
        // NaN never equals itself, so that row is checked with isnan instead.
        if (std::isnan(c.asDouble)) {
            EXPECT_TRUE(std::isnan(c.number.doubleValue()));
        } else {
            EXPECT_EQ(c.number.doubleValue(), c.asDouble);
        }
        EXPECT_EQ(c.number.boolValue(), c.asBool);
        EXPECT_EQ(c.number.stringValue(), c.text);
    }
}

TEST(NSNumber, ComparesByValueAcrossKinds) {
    // Equality compares numeric value, not the stored kind. So 1 equals 1.0 and true equals 1u,
    // but -1 and UINT64_MAX differ even though their 64-bit patterns match.
    EXPECT_EQ(NSNumber(1), NSNumber(1.0));
    EXPECT_EQ(NSNumber(true), NSNumber(1u));
    EXPECT_NE(NSNumber(-1), NSNumber(static_cast<unsigned long long>(UINT64_MAX)));
    EXPECT_EQ(NSNumber(-1).compare(NSNumber(0u)), NSOrderedAscending);
    // Mixed signed and unsigned values are ordered mathematically, so UINT64_MAX is above
    // INT64_MAX and -1 is below 0u.
    EXPECT_EQ(NSNumber(static_cast<unsigned long long>(UINT64_MAX)).compare(NSNumber(INT64_MAX)), NSOrderedDescending);
    EXPECT_EQ(NSNumber(2.5).compare(NSNumber(2)), NSOrderedDescending);
}

TEST(NSDictionary, HoldsObjectsByValueAndRefusesNil) {
    NSMutableDictionary dictionary{{"b", std::string("two")}, {"a", NSNumber(1)}};
    dictionary.setObject(NSDictionary{{"inner", NSNumber(3)}}, "c");
    EXPECT_EQ(dictionary.count(), 3u);
    // allKeys comes back sorted, not in insertion order, since "b" was added before "a".
    EXPECT_EQ(dictionary.allKeys(), (std::vector<std::string>{"a", "b", "c"}));
    ASSERT_NE(dictionary.objectOfTypeForKey<std::string>("b"), nullptr);
    EXPECT_EQ(*dictionary.objectOfTypeForKey<std::string>("b"), "two");
    // objectOfTypeForKey returns null when the stored value has another type, just as it does for
    // a missing key.
    EXPECT_EQ(dictionary.objectOfTypeForKey<std::string>("a"), nullptr) << "another type";
    EXPECT_EQ(dictionary.objectForKey("missing"), nullptr);
    EXPECT_EQ(dictionary.objectOfTypeForKey<NSDictionary>("c")->objectOfTypeForKey<NSNumber>("inner")->intValue(), 3);
    try {
        // Storing a nil object raises NSInvalidArgumentException and leaves the dictionary
        // unchanged, as the count check after it confirms.
        dictionary.setObject(id(), "nil");
        FAIL() << "a nil object was accepted";
    } catch (const NSException& exception) {
        EXPECT_EQ(exception.name(), NSInvalidArgumentException);
    }
    EXPECT_EQ(dictionary.count(), 3u);
    // The initializer list refuses nil as well.
    EXPECT_THROW((NSDictionary{{"nil", id()}}), NSException);
    // Copying gives an independent set of entries, so later changes to the original do not reach
    // the copy.
    const NSDictionary copy = dictionary;
    dictionary.removeObjectForKey("a");
    EXPECT_EQ(copy.count(), 3u) << "a copy keeps its own entries";
    dictionary.removeAllObjects();
    EXPECT_EQ(dictionary.count(), 0u);
}

TEST(NSArray, OutOfRangeRaisesAndEmptyEndsReadAsNil) {
    const NSArray array{NSNumber(1), std::string("b")};
    EXPECT_EQ(array.count(), 2u);
    EXPECT_EQ(std::any_cast<std::string>(array.objectAtIndex(1)), "b");
    try {
        array.objectAtIndex(2);
        FAIL() << "index 2 of 2 was read";
    } catch (const NSException& exception) {
        EXPECT_EQ(exception.name(), NSRangeException);
        // The reason names the index and the half-open range of valid indices, and what() prefixes
        // it with the exception name.
        EXPECT_EQ(exception.reason(), "index 2 beyond bounds [0 .. 2)");
        EXPECT_STREQ(exception.what(), "NSRangeException: index 2 beyond bounds [0 .. 2)");
    }
    // An empty array answers null for its first and last object instead of raising.
    EXPECT_EQ(NSArray().firstObject(), nullptr);
    EXPECT_EQ(NSArray().lastObject(), nullptr);
    EXPECT_EQ(std::any_cast<NSNumber>(*array.firstObject()).intValue(), 1);
    EXPECT_THROW((NSArray{NSNumber(1), id()}), NSException);
}

TEST(NSError, DescribesItselfAsFoundationDoes) {
    const NSError described("com.example", 42, NSDictionary{{NSLocalizedDescriptionKey, std::string("It broke.")}});
    EXPECT_EQ(described.localizedDescription(), "It broke.");
    // description quotes the localized description after the domain and code.
    EXPECT_EQ(described.description(), "Error Domain=com.example Code=42 \"It broke.\"");
    const NSError bare("com.example", -3);
    // Without a string under NSLocalizedDescriptionKey, the description is built from the domain
    // and code, with a typographic apostrophe (U+2019).
    EXPECT_EQ(bare.localizedDescription(), "The operation couldn\u2019t be completed. (com.example error -3.)");
    const NSError notText("d", 1, NSDictionary{{NSLocalizedDescriptionKey, NSNumber(5)}});
    // A non-string value under the key is ignored, the same way as a missing one.
    EXPECT_EQ(notText.localizedDescription(), "The operation couldn\u2019t be completed. (d error 1.)");
    // An NSError can be stored in userInfo and read back by its type.
    const NSError nested("outer", 2, NSDictionary{{NSUnderlyingErrorKey, described}});
    EXPECT_EQ(nested.userInfo().objectOfTypeForKey<NSError>(NSUnderlyingErrorKey)->code(), 42);
}

TEST(NSStringPathExtensions, ExtensionsAndLastComponents) {
    struct Case {
        const char* path;
        const char* lastComponent;
        const char* extension;
    };
    // Trailing slashes are ignored, and the extension is whatever follows the last dot of the last
    // component only. A leading or final dot gives no extension, "/" is its own last component,
    // and URL text is treated as a plain path.
    const Case cases[] = {
        {"clip.mov", "clip.mov", "mov"},       {"clip", "clip", ""},
        {"/a/b.tar.gz", "b.tar.gz", "gz"},     {"/a.b/c", "c", ""},
        {"/a/b.txt/", "b.txt", "txt"},         {".hidden", ".hidden", ""},
        {"name.", "name.", ""},                {"/", "/", ""},
        {"", "", ""},                          {"https://host/x.mp4", "x.mp4", "mp4"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(NSString_NSStringPathExtensions::lastPathComponent(c.path), c.lastComponent) << c.path;
        EXPECT_EQ(NSString_NSStringPathExtensions::pathExtension(c.path), c.extension) << c.path;
    }
}

TEST(NSStringExtensionMethods, ReadsNumbersAndTruthAsFoundationDoesAndFormatsAsPrintf) {
    struct Case {
        const char* text;
        NSInteger integer;
        bool truth;
    };
    // As the rows show, integerValue skips leading whitespace, takes an optional sign and digits
    // up to the first other character, and saturates at NSIntegerMax or NSIntegerMin. boolValue is
    // true for text starting with Y, y, T or t, or for a number with a nonzero digit after its
    // sign and leading zeros, so "000" is false but "+007" is true.
    const Case cases[] = {
        {"42", 42, true},
        {"  -17 apples", -17, true},
        {"+007", 7, true},
        {"000", 0, false},
        {"YES", 0, true},
        {"yes", 0, true},
        {"True", 0, true},
        {"NO", 0, false},
        {"false", 0, false},
        {"", 0, false},
        {"x1", 0, false},
        {"\t\n 3", 3, true},
        {"99999999999999999999", NSIntegerMax, true},
        {"-99999999999999999999", NSIntegerMin, true},
        {"9223372036854775807", NSIntegerMax, true},
        {"-9223372036854775808", NSIntegerMin, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(NSString_NSStringExtensionMethods::integerValue(c.text), c.integer) << c.text;
        EXPECT_EQ(NSString_NSStringExtensionMethods::boolValue(c.text), c.truth) << c.text;
    }
    // stringWithFormat follows printf conversions, so %f prints six decimals.
    EXPECT_EQ(NSString_NSStringExtensionMethods::stringWithFormat("'%f' - %ld '%s'", 0.5, 3L, "device"),
              "'0.500000' - 3 'device'");
    EXPECT_EQ(NSString_NSStringExtensionMethods::stringWithFormat("%s", ""), "");
}

TEST(CMFormatDescription, AVideoDescriptionGivesItsSubtypeAndDimensions) {
    const CMVideoFormatDescriptionRef description =
        ovrix::compat::makeVideoFormatDescription(kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange, 1280, 720);
    EXPECT_EQ(CMFormatDescriptionGetMediaSubType(description), 875704438u);
    EXPECT_EQ(CMVideoFormatDescriptionGetDimensions(description).width, 1280);
    EXPECT_EQ(CMVideoFormatDescriptionGetDimensions(description).height, 720);
    // A null description answers zero for the subtype and the dimensions.
    EXPECT_EQ(CMFormatDescriptionGetMediaSubType(nullptr), 0u);
    EXPECT_EQ(CMVideoFormatDescriptionGetDimensions(nullptr).width, 0);
}

TEST(NSLog, LinesGoToTheSystemLog) {
    // Clearing first keeps lines from earlier tests out of the comparison.
    ovrix::compat::clearSystemLog();
    NSLog("Unable to create image tracker. Error: %s", "{code: 1}");
    // The arguments are formatted as printf would format them, so %% writes a single percent sign.
    NSLog("%d%%", 5);
    EXPECT_EQ(ovrix::compat::systemLogLines(),
              (std::vector<std::string>{"Unable to create image tracker. Error: {code: 1}", "5%"}));
    ovrix::compat::clearSystemLog();
    EXPECT_TRUE(ovrix::compat::systemLogLines().empty());
}

TEST(Sysctl, AnswersTheHostsMachineAndProcessorType) {
    utsname host{};
    ASSERT_EQ(uname(&host), 0);
    std::size_t size = 0;
    // With a null buffer the call only reports the size, which counts the terminating NUL.
    ASSERT_EQ(sysctlbyname("hw.machine", nullptr, &size, nullptr, 0), 0);
    EXPECT_EQ(size, std::string(host.machine).size() + 1);
    std::vector<char> machine(size);
    ASSERT_EQ(sysctlbyname("hw.machine", machine.data(), &size, nullptr, 0), 0);
    EXPECT_STREQ(machine.data(), host.machine);

    int32_t cpuType = 0;
    size = sizeof cpuType;
    ASSERT_EQ(sysctlbyname("hw.cputype", &cpuType, &size, nullptr, 0), 0);
    // The processor type is compared only on an x86_64 host; elsewhere the test checks only that
    // the call succeeds.
    if (std::string(host.machine) == "x86_64") {
        EXPECT_EQ(cpuType, CPU_TYPE_X86) << "the simulator reports the processor type without its 64-bit flag";
    }

    struct Failure {
        const char* name;
        std::size_t bufferSize;
        bool setting;
        int error;
    };
    // A buffer smaller than the value gives ENOMEM, an unknown name gives ENOENT, and an attempt
    // to set a value gives EPERM.
    const Failure failures[] = {
        {"hw.machine", 1, false, ENOMEM},
        {"hw.cputype", 2, false, ENOMEM},
        {"kern.hostname", 64, false, ENOENT},
        {"hw.machine", 64, true, EPERM},
    };
    for (const Failure& failure : failures) {
        char buffer[64] = "untouched";
        std::size_t length = failure.bufferSize;
        // errno is cleared so that a value left over from an earlier call cannot satisfy the
        // check.
        errno = 0;
        EXPECT_EQ(sysctlbyname(failure.name, buffer, &length, failure.setting ? "x" : nullptr, failure.setting ? 1 : 0),
                  -1)
            << failure.name;
        EXPECT_EQ(errno, failure.error) << failure.name;
        // Each failure leaves the buffer untouched, with no partial copy of the value.
        EXPECT_STREQ(buffer, "untouched");
    }
}

TEST(NSBundle, TheMainBundleAnswersFromTheInformationItWasGiven) {
    // setMainBundleInfoDictionary returns the dictionary it replaces, which is restored at the end
    // so that later lookups see the original again.
    const NSDictionary before = ovrix::compat::setMainBundleInfoDictionary(
        NSDictionary{{"OXSDKCloudRecognitionBaseURL", std::string("https://example.com")}});
    const id value = NSBundle::mainBundle()->objectForInfoDictionaryKey("OXSDKCloudRecognitionBaseURL");
    EXPECT_EQ(std::any_cast<std::string>(value), "https://example.com");
    // A missing key gives an empty id.
    EXPECT_FALSE(NSBundle::mainBundle()->objectForInfoDictionaryKey("Missing").has_value());
    ovrix::compat::setMainBundleInfoDictionary(before);
    EXPECT_FALSE(NSBundle::mainBundle()->objectForInfoDictionaryKey("OXSDKCloudRecognitionBaseURL").has_value());
}

TEST(CMTime, ComparesNumbersExactlyAndOrdersTheOtherKinds) {
    struct Case {
        CMTime a;
        CMTime b;
        int32_t expected;
    };
    // Numeric times compare exactly without overflow, so INT64_MAX/3 is below INT64_MAX/2.
    // Positive infinity is above every numeric time and negative infinity is below INT64_MIN/1.
    // Indefinite sorts above positive infinity and invalid sorts above indefinite, and two invalid
    // times are equal.
    const Case cases[] = {
        {CMTimeMake(1, 30), CMTimeMake(2, 60), 0},
        {CMTimeMake(1, 60), CMTimeMake(1, 30), -1},
        {CMTimeMake(INT64_MAX, 1), CMTimeMake(INT64_MAX - 1, 1), 1},
        {CMTimeMake(INT64_MAX, 3), CMTimeMake(INT64_MAX, 2), -1},
        {kCMTimePositiveInfinity, CMTimeMake(INT64_MAX, 1), 1},
        {kCMTimePositiveInfinity, kCMTimePositiveInfinity, 0},
        {kCMTimeNegativeInfinity, CMTimeMake(INT64_MIN, 1), -1},
        {kCMTimeIndefinite, kCMTimePositiveInfinity, 1},
        {kCMTimeInvalid, kCMTimeIndefinite, 1},
        {kCMTimeInvalid, CMTimeMake(1, 0), 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CMTimeCompare(c.a, c.b), c.expected)
            << c.a.value << "/" << c.a.timescale << " vs " << c.b.value << "/" << c.b.timescale;
        // Swapping the arguments must negate the result for every row.
        EXPECT_EQ(CMTimeCompare(c.b, c.a), -c.expected);
    }
    // A timescale of 0 yields a time with no flags, which compares equal to kCMTimeInvalid in the
    // last row of the table.
    EXPECT_EQ(CMTimeMake(1, 0).flags, 0u) << "a timescale that is not positive makes no time";
    EXPECT_DOUBLE_EQ(CMTimeGetSeconds(CMTimeMake(3, 2)), 1.5);
    // An invalid time has no value in seconds, so it gives NaN.
    EXPECT_TRUE(std::isnan(CMTimeGetSeconds(kCMTimeInvalid)));
    EXPECT_EQ(kCMTimePositiveInfinity.timescale, 0);
}

TEST(CGGeometry, RectanglesOfNegativeSizeCountFromTheirFarEdge) {
    const CGRect rect = CGRectMake(10, 20, -4, 6);
    // A negative width extends leftward from x: minX is 10 + (-4) = 6, maxX is 10, and the width
    // reads as 4. The positive height gives maxY = 20 + 6 = 26.
    EXPECT_EQ(CGRectGetMinX(rect), 6);
    EXPECT_EQ(CGRectGetMaxX(rect), 10);
    EXPECT_EQ(CGRectGetWidth(rect), 4);
    EXPECT_EQ(CGRectGetMaxY(rect), 26);
    EXPECT_TRUE(CGRectEqualToRect(rect, CGRectMake(10, 20, -4, 6)));
    EXPECT_FALSE(CGRectEqualToRect(rect, CGRectZero));
}

TEST(CGAffineTransform, ARotationTurnsCounterclockwiseByItsAngle) {
    // A rotation by an angle stores its cosine in a and d, its sine in b and the negated sine in
    // c, with no translation. cos(M_PI / 2) is only about 6e-17 in double, hence EXPECT_NEAR for a
    // and d.
    const CGAffineTransform quarter = CGAffineTransformMakeRotation(M_PI / 2);
    EXPECT_NEAR(quarter.a, 0, 1e-15);
    EXPECT_DOUBLE_EQ(quarter.b, 1);
    EXPECT_DOUBLE_EQ(quarter.c, -1);
    EXPECT_NEAR(quarter.d, 0, 1e-15);
    EXPECT_EQ(quarter.tx, 0);
    EXPECT_EQ(quarter.ty, 0);
    const CGAffineTransform none = CGAffineTransformMakeRotation(0);
    EXPECT_EQ(none.a, 1);
    EXPECT_EQ(none.b, 0);
    EXPECT_EQ(none.d, 1);
}

// A test delegate whose constructor registers "videoCamera:didStart:" through addSelector only
// when asked, so that respondsToSelector can be checked both ways. answer() gives a fixed value
// for the message() test.
class Delegate : public virtual NSObject {
public:
    explicit Delegate(bool implementsOptional) {
        if (implementsOptional) {
            addSelector("videoCamera:didStart:");
        }
    }
    int answer() { return 42; }
};

TEST(NSObject, OptionalMethodsAreThoseTheClassDeclares) {
    const Delegate with(true);
    const Delegate without(false);
    EXPECT_TRUE(with.respondsToSelector("videoCamera:didStart:"));
    // Only registered selectors count, so a selector that was never added reports false.
    EXPECT_FALSE(with.respondsToSelector("videoCamera:didStop:"));
    EXPECT_FALSE(without.respondsToSelector("videoCamera:didStart:"));
}

TEST(Message, AMessageToAnObjectThatHasGoneDoesNothingAndAnswersZero) {
    auto delegate = std::make_shared<Delegate>(false);
    const std::weak_ptr<Delegate> weak = delegate;
    int calls = 0;
    // message() locks the weak pointer and, while the object lives, calls the closure and returns
    // its result.
    EXPECT_EQ(ovrix::compat::message(weak, [&](Delegate& d) { return ++calls, d.answer(); }), 42);
    ovrix::compat::message(weak, [&](Delegate&) { ++calls; });
    delegate.reset();
    // Once the object is gone, the closure is skipped and a value-initialized result comes back: 0
    // for int and an empty string for std::string.
    EXPECT_EQ(ovrix::compat::message(weak, [&](Delegate& d) { return ++calls, d.answer(); }), 0);
    // An empty shared_ptr is treated like an expired one.
    EXPECT_EQ(ovrix::compat::message(std::shared_ptr<Delegate>(), [&](Delegate&) { return ++calls, std::string("x"); }),
              "");
    // Only the two calls made while the object was alive ran the closure.
    EXPECT_EQ(calls, 2);
}

}  // namespace
