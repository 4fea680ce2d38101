/*
 * Tests the error value. An Error carries a code, a domain, a message and an owned chain of
 * underlying errors. It logs one line when built unless told to stay silent, and it formats itself
 * either as a quoted description or as nested braces that follow the chain. Copies and assignments
 * hold a chain of their own and log nothing. CallStatus and CallValue wrap an Error with a success
 * flag, and on failure a CallValue holds a default-constructed result.
 */
#include "common/core/CallValue.h"
#include "common/core/Error.h"
#include "common/math/Matrix4.h"
#include "common/core/Unit.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>

namespace ovrix::sdk {
namespace {

using test::LogCapture;

// Builds a heap error whose last argument, true, keeps it from logging, so a cause can be made
// without adding lines to the capture.
std::unique_ptr<Error> silentError(int code, const std::string& message, std::unique_ptr<Error> cause = nullptr) {
    return std::make_unique<Error>(code, "com.ovrix.test", message, std::move(cause), true);
}

TEST(Error, NoErrorIsTheEmptyValueAndLogsNothing) {
    LogCapture capture;
    // A default-built Error and Error::NoError() must agree in every field.
    const Error a;
    const Error b = Error::NoError();
    for (const Error* e : {&a, &b}) {
        EXPECT_EQ(e->getCode(), 0);
        EXPECT_EQ(e->getDomain(), "");
        EXPECT_EQ(e->getMessage(), "");
        EXPECT_EQ(e->getUnderlyingError(), nullptr);
    }
    EXPECT_TRUE(capture.lines().empty());
}

TEST(Error, LogsOnConstructionWithCodeAndDirectCause) {
    LogCapture capture;
    auto root = silentError(99, "root cause");
    auto cause = silentError(7, "socket closed", std::move(root));
    // The outer error passes false as its last argument and so logs; its two causes do not.
    const Error error(10003, "com.ovrix.plugin", "Plugin registration failed", std::move(cause), false);

    ASSERT_EQ(capture.lines().size(), 1u);
    const std::string line = capture.lines().front();
    const std::string expectedTail =
        " > Plugin registration failed (code 10003) (underlying error: socket closed (code 7))";
    ASSERT_GE(line.size(), expectedTail.size());
    EXPECT_EQ(line.substr(line.size() - expectedTail.size()), expectedTail);
    // The line opens with the runtime error prefix and names only the first cause, never the cause
    // of that cause.
    EXPECT_EQ(line.rfind(">ERROR: [Runtime]", 0), 0u) << line;
    EXPECT_EQ(line.find("root cause"), std::string::npos) << "only the direct cause is named";
}

TEST(Error, LogLineWithoutCause) {
    LogCapture capture;
    Error error(10003, "com.ovrix.plugin", "Plugin already registered");
    ASSERT_EQ(capture.lines().size(), 1u);
    const std::string line = capture.lines().front();
    const std::string tail = " > Plugin already registered (code 10003)";
    EXPECT_EQ(line.substr(line.size() - tail.size()), tail);
}

TEST(Error, PercentSignIsLoggedVerbatim) {
    LogCapture capture;
    // Percent signs in the message must come out as written, not be read as format directives.
    Error error(1, "com.ovrix.test", "100% failed %s %n");
    ASSERT_EQ(capture.lines().size(), 1u);
    EXPECT_NE(capture.lines().front().find("100% failed %s %n (code 1)"), std::string::npos);
}

TEST(Error, SilentErrorsAndCopiesLogNothing) {
    LogCapture capture;
    Error silent(5, "d", "m", nullptr, true);
    EXPECT_TRUE(capture.lines().empty());
    Error logged(6, "d", "m");
    // Clearing the capture after the logged error leaves room only for lines the copy or the
    // assignment might add.
    capture.clear();
    Error copy(logged);
    Error assigned;
    assigned = logged;
    EXPECT_TRUE(capture.lines().empty());
}

TEST(Error, DescriptionQuotesAndEscapes) {
    struct Case {
        std::string domain;
        std::string message;
        std::string expected;
    };
    // Inside the quotes, a double quote or a backslash gets a backslash in front of it. An empty
    // field still gets its pair of quotes.
    const Case cases[] = {
        {"com.ovrix.network", "plain", R"(code: 3, domain: "com.ovrix.network", message: "plain")"},
        {"", "", R"(code: 3, domain: "", message: "")"},
        {R"(a"b)", R"(c\d)", R"(code: 3, domain: "a\"b", message: "c\\d")"},
    };
    for (const Case& c : cases) {
        const Error error(3, c.domain, c.message, nullptr, true);
        EXPECT_EQ(error.getDescription(), c.expected);
    }
}

TEST(Error, ChainFormatsAsNestedBraces) {
    const Error error(1, "a", "one", silentError(2, "two", silentError(3, "three")), true);
    EXPECT_EQ(error.getFormattedDescription(),
              R"({code: 1, domain: "a", message: "one", underlyingError: {code: 2, domain: "com.ovrix.test", )"
              R"(message: "two", underlyingError: {code: 3, domain: "com.ovrix.test", message: "three"}}})");
    // The last link has no cause, so its underlying part formats to the empty string.
    EXPECT_EQ(error.getUnderlyingError()->getUnderlyingError()->getUnderlyingFormattedDescription(), "");
    std::ostringstream out;
    out << error;
    // Streaming an Error writes the same nested-brace text.
    EXPECT_EQ(out.str(), error.getFormattedDescription());
}

TEST(Error, CopiesOwnTheirChain) {
    auto original = std::make_unique<Error>(1, "a", "one", silentError(2, "two"), true);
    Error copy(*original);
    const Error* originalCause = original->getUnderlyingError();
    // The copy holds its own cause object, which still reads "two" after the original and its
    // chain are destroyed.
    EXPECT_NE(copy.getUnderlyingError(), originalCause);
    original.reset();
    ASSERT_NE(copy.getUnderlyingError(), nullptr);
    EXPECT_EQ(copy.getUnderlyingError()->getMessage(), "two");
}

TEST(Error, SelfAssignmentKeepsTheChain) {
    Error error(1, "a", "one", silentError(2, "two", silentError(3, "three")), true);
    const std::string before = error.getFormattedDescription();
    Error& same = error;
    // Assigns the error to itself through a reference.
    error = same;
    EXPECT_EQ(error.getFormattedDescription(), before);
    // Assigning a link of the error's own chain must not read freed memory.
    error = *error.getUnderlyingError();
    EXPECT_EQ(error.getCode(), 2);
    ASSERT_NE(error.getUnderlyingError(), nullptr);
    EXPECT_EQ(error.getUnderlyingError()->getCode(), 3);
}

TEST(Error, ConstructorTakesTheCause) {
    auto cause = silentError(2, "two");
    const Error error(1, "a", "one", std::move(cause), true);
    // The cause pointer is moved from and left null.
    EXPECT_EQ(cause, nullptr);
    EXPECT_EQ(error.getUnderlyingError()->getCode(), 2);
}

TEST(CallStatus, SuccessAndFailure) {
    const CallStatus ok = CallStatus::Success();
    EXPECT_TRUE(ok.success);
    EXPECT_EQ(ok.error.getCode(), 0);
    const CallStatus failed = CallStatus::Failure(Error(4, "d", "m", nullptr, true));
    EXPECT_FALSE(failed.success);
    EXPECT_EQ(failed.error.getCode(), 4);
}

TEST(CallValue, FailedValueIsDefaultConstructed) {
    const auto ok = CallValue<bool>::SuccessCallValue(true);
    EXPECT_TRUE(ok.value);
    EXPECT_TRUE(ok.status.success);

    auto failedMatrix = CallValue<Matrix4>::FailureCallValue(Error(9, "d", "m", nullptr, true));
    EXPECT_FALSE(failedMatrix.status.success);
    for (int i = 0; i < 16; ++i) {
        // Indices 0, 5, 10 and 15 are the diagonal of the 16-element matrix, so a failed Matrix4
        // value is the identity: 1 on the diagonal and 0 everywhere else.
        EXPECT_EQ(failedMatrix.value[i], i % 5 == 0 ? 1.0f : 0.0f);
    }
    const auto failedPointer = CallValue<std::shared_ptr<int>>::FailureCallValue(Error(9, "d", "m", nullptr, true));
    // A failed shared-pointer value is null.
    EXPECT_EQ(failedPointer.value, nullptr);
}

TEST(Unit, MillimeterIsNeverValidButKeepsItsValue) {
    const Unit<int>::Millimeter height(250);
    const Unit<int>& base = height;
    EXPECT_EQ(base.getValue(), 250);
    // Seen through its base, the Millimeter unit keeps the value it was given, yet reports itself
    // as not valid.
    EXPECT_FALSE(base.isValid());
}

}  // namespace
}  // namespace ovrix::sdk
