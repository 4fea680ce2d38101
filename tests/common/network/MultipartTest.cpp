#include "common/network/BodyPart.h"
#include "common/network/Header.h"
#include "common/network/HeaderField.h"
#include "common/network/MultipartFormResponseBody.h"
#include "common/network/MultipartReader.h"
#include "common/network/Response.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace ovrix::common_code {
namespace {

std::vector<unsigned char> bytesOf(const std::string& text) {
    return std::vector<unsigned char>(text.begin(), text.end());
}

std::string textOf(const std::vector<unsigned char>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

MultipartFormResponseBody parse(const std::string& body, const std::string& delimiter = "--abc") {
    return MultipartFormResponseBody(ResponseBody::MultipartFormResponse,
                                     std::make_shared<std::vector<unsigned char>>(bytesOf(body)), delimiter);
}

// A JSON part named "result", a binary part without a name holding the bytes 00 01 02 FF,
// and, after the close delimiter, a part that must not be read.
const std::string kExample =
    "preamble line\n"
    "--abc\n"
    "Content-Type: application/json\n"
    "Content-Description: result\n"
    "\n"
    "{\"a\":\n"
    "1}\n"
    "--abc\n"
    "Content-Type: application/octet-stream\n"
    "Content-Length: 8\n"
    "\n"
    "AAEC/w==\n"
    "--abc--\n"
    "Content-Type: application/json\n"
    "Content-Description: after\n"
    "\n"
    "{}\n";

const std::vector<unsigned char> kDecodedBinary = {0x00, 0x01, 0x02, 0xFF};

TEST(MultipartFormResponseBody, SplitsTheExampleBody) {
    const auto body = parse(kExample);
    EXPECT_FALSE(body.hasParseError());
    const auto& parts = body.getBodyParts();
    ASSERT_EQ(parts.size(), 2u);
    ASSERT_EQ(parts.count("result"), 1u);
    ASSERT_EQ(parts.count("unnamed-0"), 1u);
    EXPECT_EQ(textOf(parts.at("result").getContent()), "{\"a\":1}") << "line feeds are dropped";
    EXPECT_EQ(parts.at("result").getHeaderFields().at("Content-Description"), "result");
    EXPECT_EQ(parts.at("unnamed-0").getContent(), kDecodedBinary);
}

TEST(MultipartFormResponseBody, ReadsCarriageReturnLineFeedBodies) {
    std::string crlf;
    for (char c : kExample) {
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    const auto body = parse(crlf);
    const auto& parts = body.getBodyParts();
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(textOf(parts.at("result").getContent()), "{\"a\":\r1}\r") << "carriage returns stay in JSON";
    EXPECT_EQ(parts.at("unnamed-0").getContent(), kDecodedBinary);
}

TEST(MultipartFormResponseBody, NamingAndFieldRules) {
    const std::string text =
        "--abc\n"
        "content-type: application/json\n"      // field names in any case
        "Content-Description: same\n"
        "Content-Description: ignored\n"        // a repeated field keeps its first value
        "\n"
        "{\"first\":1}\n"
        "--abc\n"
        "Content-Type: application/json\n"
        "Content-Description: same\n"           // a second part of that name is dropped
        "\n"
        "{\"second\":2}\n"
        "--abc\n"
        "Content-Type: text/plain\n"            // content of other types is skipped
        "\n"
        "Content-Type: application/json\n"
        "not a header\n"
        "--abc\n"
        "Content-Type: application/json\n"
        "Content-Description:\n"                // empty description: unnamed
        "\n"
        "[3]\n"
        "--abc--\n";
    const auto body = parse(text);
    const auto& parts = body.getBodyParts();
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(textOf(parts.at("same").getContent()), "{\"first\":1}");
    EXPECT_TRUE(parts.at("unnamed-0").getContent().empty());
    EXPECT_EQ(textOf(parts.at("unnamed-1").getContent()), "[3]");
}

TEST(MultipartFormResponseBody, BodiesWithoutParts) {
    const std::string cases[] = {
        "",
        "no delimiter here\n{}\n",
        "--abc--\nContent-Type: application/json\n\n{}\n",  // closes at once
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE(text);
        const auto body = parse(text);
        EXPECT_TRUE(body.getBodyParts().empty());
        EXPECT_FALSE(body.hasParseError());
    }
    EXPECT_TRUE(parse(kExample, "").getBodyParts().empty()) << "no boundary, no delimiter lines";
}

TEST(MultipartFormResponseBody, MalformedBodiesGiveTheirOutcomeWithoutOverreading) {
    const std::string binaryHead =
        "--abc\n"
        "Content-Type: application/json\n"
        "Content-Description: first\n"
        "\n"
        "{}\n"
        "--abc\n"
        "Content-Type: application/octet-stream\n";
    const struct {
        std::string name;
        std::string text;
        bool parseError;
        size_t partCount;
    } cases[] = {
        {"truncated inside a JSON part", "--abc\nContent-Type: application/json\n\n{\"a\":", false, 1},
        {"truncated inside a header block", "--abc\nContent-Type: applic", false, 1},
        {"truncated after a delimiter", "--abc\nContent-Type: application/json\n\n{}\n--abc\n", false, 1},
        {"part longer than the body", binaryHead + "Content-Length: 1000\n\nAAEC/w==\n--abc--\n", true, 0},
        {"huge stated length", binaryHead + "Content-Length: 99999999999999999\n\nAAEC\n--abc--\n", true, 0},
        {"length beyond 64 bits", binaryHead + "Content-Length: 999999999999999999999999\n\nAAEC\n", false, 2},
        {"negative length", binaryHead + "Content-Length: -5\n\nAAEC\n--abc--\n", false, 2},
        {"unreadable length", binaryHead + "Content-Length: many\n\nAAEC\n--abc--\n", false, 2},
        {"no length", binaryHead + "\nAAEC\n--abc--\n", false, 2},
        {"header block ends the data", binaryHead + "Content-Length: 4", true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto body = parse(c.text);
        EXPECT_EQ(body.hasParseError(), c.parseError);
        EXPECT_EQ(body.getBodyParts().size(), c.partCount);
        for (const auto& [name, part] : body.getBodyParts()) {
            EXPECT_TRUE(part.isComplete()) << name;
        }
    }
}

// A part keeps the first fields of its header block, up to the cap (later ones, a name among
// them, are skipped but its content is read); a body of more parts than the cap is unreadable,
// as the classes reading it say, both of them.
TEST(MultipartFormResponseBody, FieldsAndPartsUpToTheirCaps) {
    const auto part = [](std::size_t fields, const std::string& name) {
        std::string text = "--abc\nContent-Type: application/json\n";
        for (std::size_t i = 1; i < fields; ++i) {
            text += "X-Field-" + std::to_string(i) + ": " + std::to_string(i) + "\n";
        }
        return text + "Content-Description: " + name + "\n\n{\"n\": 1}\n";
    };
    const std::size_t cap = HeaderField::kMaxFieldsPerBlock;
    const auto within = parse(part(cap - 1, "named") + part(5000, "lost") + "--abc--\n");
    EXPECT_FALSE(within.hasParseError());
    const auto& parts = within.getBodyParts();
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts.at("named").getHeaderFields().size(), cap);
    ASSERT_EQ(parts.count("unnamed-0"), 1u) << "the name came after the cap";
    EXPECT_EQ(parts.at("unnamed-0").getHeaderFields().size(), cap);
    EXPECT_EQ(textOf(parts.at("unnamed-0").getContent()), "{\"n\": 1}");

    for (const std::size_t count : {MultipartReader::kMaxParts, MultipartReader::kMaxParts + 1}) {
        SCOPED_TRACE(count);
        std::string text;
        for (std::size_t i = 0; i < count; ++i) {
            text += part(2, "p" + std::to_string(i));
        }
        text += "--abc--\n";
        const bool refused = count > MultipartReader::kMaxParts;
        const auto body = parse(text);
        EXPECT_EQ(body.hasParseError(), refused);
        EXPECT_EQ(body.getBodyParts().size(), refused ? 0u : count);
        Header header;
        header.write("HTTP/1.1 200 OK");
        header.write("Content-Type: multipart/mixed; boundary=abc");
        std::vector<unsigned char> data = bytesOf(text);
        const Response response(header, data);
        EXPECT_EQ(response.hasParseError(), refused);
        EXPECT_EQ(response.getParts().size(), refused ? 0u : count);
    }
}

TEST(MultipartFormResponseBody, TruncatedJsonPartKeepsWhatArrived) {
    const auto body = parse("--abc\nContent-Type: application/json\nContent-Description: r\n\n{\"a\":\n1");
    ASSERT_EQ(body.getBodyParts().count("r"), 1u);
    EXPECT_EQ(textOf(body.getBodyParts().at("r").getContent()), "{\"a\":1");
}

TEST(BodyPart, ReadsOnePartThroughItsDelimiterLine) {
    std::istringstream stream("QUJD\n--abc\nnext line\n");
    BodyPart part({{"Content-Type", "application/octet-stream"}, {"Content-Length", "4"}}, stream, "--abc");
    EXPECT_EQ(textOf(part.getContent()), "ABC");
    EXPECT_TRUE(part.isComplete());
    EXPECT_FALSE(part.endsBody());
    std::string rest;
    std::getline(stream, rest);
    EXPECT_EQ(rest, "next line");
}

TEST(Response, StatusCodeFromStatusLine) {
    const struct {
        std::string line;
        int32_t code;
    } cases[] = {
        {"HTTP/1.1 404 Not Found", 404},
        {"HTTP/1.1 200 OK", 200},
        {"HTTP/1.1 204", 204},
        {"HTTP/1.0 200 OK", -1},
        {"HTTP/2 200", -1},
        {"HTTP/1.1 OK", 0},
        {"HTTP/1.1 99999999999", 0},
        {"", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(Response::getStatusCodeFromHeaderField(c.line), c.code);
    }
}

TEST(Response, WholeBodyPartsByContentType) {
    const struct {
        std::string contentType;
        std::string partName;
    } cases[] = {
        {"text/plain; charset=utf-8", "text"},
        {"application/json", "json"},
        {"text/html", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.contentType);
        Header header;
        header.write("HTTP/1.1 200 OK\r\n");
        header.write("content-type: " + c.contentType + "\r\n");
        std::vector<unsigned char> data = bytesOf("{\"k\": 1}");
        const Response response(header, data);
        EXPECT_EQ(response.getStatusCode(), 200);
        if (c.partName.empty()) {
            EXPECT_TRUE(response.getParts().empty());
            continue;
        }
        ASSERT_EQ(response.getParts().size(), 1u);
        const auto& part = response.getParts().at(c.partName);
        EXPECT_EQ(part.getKind(), Response::BodyPart::Content);
        EXPECT_EQ(part.getContent(), data);
    }
}

TEST(Response, MultipartPartsWithKinds) {
    Header header;
    header.write("HTTP/1.1 200 OK");
    header.write("Content-Type: multipart/mixed; boundary=abc");
    std::vector<unsigned char> data = bytesOf(
        "--abc\n"
        "Content-Type: application/json\n"
        "Content-Description: dropped\n"
        "Content-Description: result\n"       // a Header keeps the last value
        "\n"
        "{}\n"
        "--abc\n"
        "Content-Type: application/octet-stream\n"
        "Content-Length: 8\n"
        "\n"
        "AAEC/w==\n"
        "--abc\n"
        "Content-Type: image/png\n"
        "\n"
        "skipped\n"
        "--abc--\n");
    const Response response(header, data);
    EXPECT_FALSE(response.hasParseError());
    const auto& parts = response.getParts();
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(parts.at("result").getKind(), Response::BodyPart::Content);
    EXPECT_EQ(textOf(parts.at("result").getContent()), "{}");
    EXPECT_EQ(parts.at("unnamed-0").getKind(), Response::BodyPart::DecodedBinary);
    EXPECT_EQ(parts.at("unnamed-0").getContent(), kDecodedBinary);
    EXPECT_EQ(parts.at("unnamed-1").getKind(), Response::BodyPart::NotRead);
    EXPECT_TRUE(parts.at("unnamed-1").getContent().empty());

    std::vector<unsigned char> tooShort = bytesOf(
        "--abc\nContent-Type: application/octet-stream\nContent-Length: 100\n\nAAEC\n--abc--\n");
    const Response broken(header, tooShort);
    EXPECT_TRUE(broken.hasParseError());
    EXPECT_TRUE(broken.getParts().empty());
}

}  // namespace
}  // namespace ovrix::common_code
