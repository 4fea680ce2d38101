/*
 * Tests Request, which records a URL, its requestors and the combined flag bits, and collects a
 * transfer's body, headers and error text. The constructor takes the URL, a key, a callback and
 * flags. addRequestor appends an entry and ORs in its flags. removeRequestor drops entries
 * matching both key and callback. writeData and writeHeader return the bytes they consumed, and
 * setErrorText caps the stored text.
 */
#include "sdk/runtime/resources/Request.h"

#include "tests/sdk/runtime/resources/support/ResourceAnswers.h"

#include <gtest/gtest.h>

#include <string>

namespace ovrix::universal_sdk::test {
namespace {

TEST(Request, JoinedRequestorsCombineTheirFlagsInOrder) {
    AnswerLog log;
    RecordingRequestor a(log, "a");
    RecordingRequestor b(log, "b");
    RecordingRequestor c(log, "c");
    Request request("https://example.test/x", &a, a, 2);
    request.addRequestor(&b, b, 4);
    request.addRequestor(&c, c, 0);
    // 2 | 4 | 0 gives 6; a zero flag adds nothing.
    EXPECT_EQ(request.flags.to_ulong(), 6u);
    ASSERT_EQ(request.requestors.size(), 3u);
    EXPECT_EQ(request.requestors.front().callback, &a);
    EXPECT_EQ(request.requestors.back().callback, &c);
    // data starts as an allocated, empty buffer, so writes can append without a null check.
    EXPECT_TRUE(request.data && request.data->empty());
    EXPECT_FALSE(request.failed);
    EXPECT_FALSE(request.cancelled);
    EXPECT_EQ(request.errorText[0], '\0');
}

// Requestors that share a key (the target collection resources all ask with null) are told
// apart by their callbacks: one never removes another's entry.
TEST(Request, RemovingARequestorTakesOnlyItsOwnEntries) {
    AnswerLog log;
    RecordingRequestor first(log, "first");
    RecordingRequestor second(log, "second");
    Request request("file:///x", nullptr, first, 2);
    request.addRequestor(nullptr, second, 4);
    request.addRequestor(nullptr, first, 4);

    // Both entries with the null key and callback first go in one call, which returns true.
    EXPECT_TRUE(request.removeRequestor(nullptr, first));
    ASSERT_EQ(request.requestors.size(), 1u);
    EXPECT_EQ(request.requestors.front().callback, &second);
    // Flags stay 6 after removal; removing requestors does not recompute them.
    EXPECT_EQ(request.flags.to_ulong(), 6u);
    EXPECT_FALSE(request.removeRequestor(nullptr, first));
    // The remaining entry has a null key, so key &second does not match it even with the right
    // callback.
    EXPECT_FALSE(request.removeRequestor(&second, second));
    EXPECT_EQ(request.requestors.size(), 1u);
}

TEST(Request, CollectsBodyHeaderAndErrorText) {
    AnswerLog log;
    RecordingRequestor requestor(log, "r");
    Request request("https://example.test/x", nullptr, requestor, 2);
    char body[] = "abcdef";
    // Returns size times count: 1×3 and then 3×1 both consume 3 bytes.
    EXPECT_EQ(request.writeData(body, 1, 3), 3u);
    EXPECT_EQ(request.writeData(body + 3, 3, 1), 3u);
    EXPECT_EQ(std::string(request.data->begin(), request.data->end()), "abcdef");

    char line[] = "Content-Type: text/plain\r\n";
    EXPECT_EQ(request.writeHeader(line, 1, sizeof(line) - 1), sizeof(line) - 1);
    // The header name is stored lowercased and the value without the line ending.
    EXPECT_EQ(request.header["content-type"], "text/plain");

    request.setErrorText(std::string(400, 'e'));
    // A 400-character message is kept as its first 255 characters.
    EXPECT_EQ(std::string(request.errorText), std::string(255, 'e'));
}

}  // namespace
}  // namespace ovrix::universal_sdk::test
