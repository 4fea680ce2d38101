#include "common/network/Header.h"
#include "common/network/HeaderField.h"
#include "common/network/HeaderLineParser.h"
#include "common/network/MimeType.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace ovrix::common_code {
namespace {

struct LineCase {
    std::string line;
    std::string name;
    std::string value;
};

TEST(HeaderLineParser, SplitsNameAndValue) {
    const std::vector<LineCase> cases = {
        {"HTTP/1.1 200 OK\r\n", "status-line", "HTTP/1.1 200 OK"},
        {"Content-Type: application/json\r", "Content-Type", "application/json"},
        {"Date:Mon, 02 Jan 2023 10:00:00 GMT", "Date", "Mon, 02 Jan 2023 10:00:00 GMT"},
        {"X-Empty:", "X-Empty", ""},
        {"Set-Cookie: a=b: c", "Set-Cookie", "a=b: c"},
        {"\r", "status-line", "\r"},                       // the blank line ending a block
        {"X-Blank:  \r\n", "X-Blank", "  \r"},             // only blanks: kept as it is
        {"X-Tab: \tvalue \r\n", "X-Tab", "\tvalue"},       // leading tabs stay
        {" Spaced Name : v", " Spaced Name ", "v"},       // the name is not trimmed
        {"first: 1\nsecond: 2", "first", "1"},            // only the first line counts
        {"x-lower: Mixed Case", "x-lower", "Mixed Case"},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.line);
        const auto fromString = HeaderLineParser::parseLine(c.line);
        EXPECT_EQ(fromString.first, c.name);
        EXPECT_EQ(fromString.second, c.value);
        std::string buffer = c.line;
        const auto fromBytes = HeaderLineParser::parseLine(buffer.data(), buffer.size());
        EXPECT_EQ(fromBytes, fromString);
    }
}

TEST(HeaderLineParser, EmptyInputGivesEmptyNameAndValue) {
    char byte = 'x';
    EXPECT_EQ(HeaderLineParser::parseLine(&byte, 0), (std::pair<std::string, std::string>()));
    EXPECT_EQ(HeaderLineParser::parseLine(std::string()), (std::pair<std::string, std::string>()));
}

TEST(Header, WriteTrimsStoresAndReplaces) {
    Header header;
    header.write("HTTP/1.1 404 Not Found\r\n");
    header.write("Content-Length:   42   \r\n");
    EXPECT_EQ(header["Content-Length"], "42");
    header.write("Content-Length:");
    EXPECT_EQ(header["Content-Length"], "42") << "an empty value leaves the field";
    header.write("Content-Length:  \r\n");
    EXPECT_EQ(header["Content-Length"], "42") << "a blank value leaves the field";
    header.write("\r\n");
    EXPECT_EQ(header["status-line"], "HTTP/1.1 404 Not Found") << "the block's blank line changes nothing";
    header.write("Content-Length: 7");
    EXPECT_EQ(header["Content-Length"], "7");
    EXPECT_EQ(header["Never-Written"], "");
    header.write(std::string());
    EXPECT_EQ(header["status-line"], "HTTP/1.1 404 Not Found");
}

TEST(Header, NamesDifferingInCaseAreOneField) {
    Header header;
    std::string line = "content-type: application/json\r\n";
    header.write(line.data(), line.size());
    EXPECT_EQ(header["Content-Type"], "application/json");
    header.write("CONTENT-TYPE: text/html");
    EXPECT_EQ(header["content-type"], "text/html") << "the last write wins across spellings";
    char unused = 'x';
    header.write(&unused, 0);
    EXPECT_EQ(header["Content-Type"], "text/html");
}

TEST(HeaderField, MatchesAPrefixOfTheNameInAnyCase) {
    const struct {
        const HeaderField& field;
        std::string text;
        bool matches;
    } cases[] = {
        {HeaderField::ContentType, "Content-Type", true},
        {HeaderField::ContentType, "Content-Type-Extra", true},
        {HeaderField::ContentType, "content-type", true},
        {HeaderField::ContentType, "CONTENT-TYPE: x", true},
        {HeaderField::ContentType, "Content-Typ", false},
        {HeaderField::ContentType, "X-Content-Type", false},
        {HeaderField::ContentLength, "Content-Length", true},
        {HeaderField::Date, "date", true},
        {HeaderField::ContentDescription, "Content-Disposition", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field.asString() + " vs " + c.text);
        EXPECT_EQ(c.field.matches(c.text), c.matches);
    }
    EXPECT_TRUE(HeaderField("").matches(""));
    EXPECT_TRUE(HeaderField("").matches("anything"));
}

TEST(HeaderField, LooksUpTheExactSpellingFirstThenAnyCase) {
    HeaderField::Fields fields = {{"content-type", "lower"}};
    EXPECT_EQ(HeaderField::ContentType.valueIn(fields), "lower");
    fields.emplace("Content-Type", "exact");
    EXPECT_EQ(HeaderField::ContentType.valueIn(fields), "exact");
    EXPECT_EQ(HeaderField::ContentLength.valueIn(fields), "");
    EXPECT_EQ(HeaderField::ContentLength.findIn(fields), fields.end());
    EXPECT_EQ(HeaderField("Content-Typ").valueIn(fields), "") << "a lookup is not a prefix match";
}

TEST(MimeType, MatchesAPrefixByteForByte) {
    const struct {
        const MimeType& type;
        std::string text;
        bool matches;
    } cases[] = {
        {MimeType::Json, "application/json", true},
        {MimeType::Json, "application/json; charset=utf-8", true},
        {MimeType::Json, "application/jso", false},
        {MimeType::Json, "Application/JSON", false},
        {MimeType::Multipart, "multipart/mixed; boundary=x", true},
        {MimeType::TextHTML, "text/html;charset=UTF-8", true},
        {MimeType::Plaintext, "text/html", false},
        {MimeType::Binary, "application/octet-stream", true},
        {MimeType::Jpeg, "image/jpeg", true},
        {MimeType::UNKNOWN, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type.asString() + " vs " + c.text);
        EXPECT_EQ(c.type.matches(c.text), c.matches);
    }
}

}  // namespace
}  // namespace ovrix::common_code
