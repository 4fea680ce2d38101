#include "common/network/Base64.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ovrix::common_code {
namespace {

std::string decoded(const std::string& text) {
    std::vector<unsigned char> data(text.begin(), text.end());
    Base64::decode(data);
    return std::string(data.begin(), data.end());
}

TEST(Base64, DecodesTheRfc4648VectorsWithAndWithoutPadding) {
    const struct {
        std::string padded;
        std::string unpadded;
        std::string plain;
    } cases[] = {
        {"", "", ""},
        {"Zg==", "Zg", "f"},
        {"Zm8=", "Zm8", "fo"},
        {"Zm9v", "Zm9v", "foo"},
        {"Zm9vYg==", "Zm9vYg", "foob"},
        {"Zm9vYmE=", "Zm9vYmE", "fooba"},
        {"Zm9vYmFy", "Zm9vYmFy", "foobar"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.padded);
        EXPECT_EQ(decoded(c.padded), c.plain);
        EXPECT_EQ(decoded(c.unpadded), c.plain);
    }
}

TEST(Base64, DecodesEveryByteValue) {
    // Every byte value, encoded here straight from the RFC's bit layout (three bytes, four
    // six-bit indexes into the alphabet).
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    std::string expected;
    for (int i = 0; i < 256; i += 3) {
        const int a = i, b = (i + 1) % 256, c = (i + 2) % 256;
        expected += {static_cast<char>(a), static_cast<char>(b), static_cast<char>(c)};
        const int n = (a << 16) | (b << 8) | c;
        text += {alphabet[(n >> 18) & 63], alphabet[(n >> 12) & 63], alphabet[(n >> 6) & 63], alphabet[n & 63]};
    }
    EXPECT_EQ(decoded(text), expected);
    EXPECT_EQ(decoded("//79"), "\xff\xfe\xfd");
}

TEST(Base64, SkipsLineBreaksAndStopsAtPadding) {
    EXPECT_EQ(decoded("Zm9v\r\nYmFy\n"), "foobar");
    EXPECT_EQ(decoded(" Zm 9v "), "foo");
    EXPECT_EQ(decoded("Zg==Zm9v"), "f") << "text after the padding is not data";
    EXPECT_EQ(decoded("Z"), "") << "six bits make no byte";
    EXPECT_EQ(decoded("Zm9v!YmFy"), "foobar") << "characters outside the alphabet are skipped";
}

}  // namespace
}  // namespace ovrix::common_code
