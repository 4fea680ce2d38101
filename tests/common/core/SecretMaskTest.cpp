/*
 * Tests maskSecret, which replaces each occurrence of a secret in a text with three asterisks,
 * scanning left to right without overlap. It then compares maskSecret with a reference that masks
 * in place, over 2000 seeded random texts.
 */
#include "common/core/SecretMask.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace ovrix::common_code {
namespace {

TEST(SecretMask, MasksEveryOccurrenceLeftToRightWithoutOverlap) {
    const struct {
        std::string text;
        std::string secret;
        std::string masked;
    } cases[] = {
        {"token abc and abc", "abc", "token *** and ***"},
        {"abcabc", "abc", "******"},
        {"aaaa", "aa", "******"},
        {"aaa", "aa", "***a"},
        {"ababab", "abab", "***ab"},
        {"aabaabaab", "aabaab", "***aab"},
        {"xx", "xxx", "xx"},
        {"no secret here", "abc", "no secret here"},
        {"secret", "", "secret"},
        {"", "abc", ""},
        {"****", "**", "******"},
        {std::string("a\0b a\0b", 7), std::string("a\0b", 3), "*** ***"},
        {"a b", std::string("a\0", 2), "a b"},
    };
    // A match uses up its characters: "aaa" with "aa" masks only the first pair. "****" with "**"
    // gives two masks found in the original text, never a match inside a mask.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text + " / " + c.secret);
        EXPECT_EQ(maskSecret(c.text, c.secret), c.masked);
    }
}

// The masking as it was done in place: find, replace, search on behind the mask.
std::string maskedInPlace(std::string text, const std::string& secret) {
    // Without this check, the empty secret would match at every position and the loop would keep
    // inserting masks.
    if (secret.empty()) {
        return text;
    }
    // Resuming at at + 3 starts the search just past the inserted mask, which is always three
    // characters, whatever the secret's length.
    for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 3)) {
        text.replace(at, secret.size(), "***");
    }
    return text;
}

TEST(SecretMask, AgreesWithMaskingInPlaceOnSeededTexts) {
    // The fixed seed makes the drawn texts the same on every run.
    std::mt19937 random(17);
    const auto draw = [&random](std::size_t length, char last) {
        std::uniform_int_distribution<int> letter('a', last);
        std::string text;
        for (std::size_t i = 0; i < length; ++i) {
            text += static_cast<char>(letter(random));
        }
        return text;
    };
    for (int round = 0; round < 2000; ++round) {
        // Even rounds draw only a and b, odd rounds a to c; the smaller alphabet makes repeats and
        // overlaps more frequent. Secrets are 1 to 5 characters and texts 0 to 39. The alphabet
        // has no asterisk, so a mask can never form part of a later match.
        const char last = round % 2 == 0 ? 'b' : 'c';
        const std::string secret = draw(1 + static_cast<std::size_t>(round % 5), last);
        const std::string text = draw(static_cast<std::size_t>(round % 40), last);
        ASSERT_EQ(maskSecret(text, secret), maskedInPlace(text, secret)) << text << " / " << secret;
    }
}

}  // namespace
}  // namespace ovrix::common_code
