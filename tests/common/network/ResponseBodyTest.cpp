#include "common/network/BinaryResponseBody.h"
#include "common/network/HTTPResponse.h"
#include "common/network/JSONResponseBody.h"
#include "common/network/MultipartFormResponseBody.h"
#include "common/network/ResponseBody.h"
#include "common/network/TextResponseBody.h"
#include "tests/common/network/support/NestedJson.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace ovrix::common_code {
namespace {

using Fields = std::unordered_map<std::string, std::string>;

std::shared_ptr<std::vector<unsigned char>> bytesOf(const std::string& text) {
    return std::make_shared<std::vector<unsigned char>>(text.begin(), text.end());
}

TEST(ResponseBody, ContentTypePicksTheBodyClass) {
    const std::string payload("a\0b", 3);
    const struct {
        Fields fields;
        ResponseBody::ResponseType type;
    } cases[] = {
        {{{"Content-Type", "application/json; charset=utf-8"}}, ResponseBody::JsonResponse},
        {{{"content-type", "application/json"}}, ResponseBody::JsonResponse},  // as HTTP/2 delivers it
        {{{"Content-Type", "text/html; charset=UTF-8"}}, ResponseBody::TextResponse},
        {{{"Content-Type", "multipart/mixed; boundary=x"}}, ResponseBody::MultipartFormResponse},
        {{{"Content-Type", "application/octet-stream"}}, ResponseBody::BinaryResponse},
        {{{"Content-Type", "text/plain"}}, ResponseBody::OtherResponse},
        {{{"Content-Type", "Application/JSON"}}, ResponseBody::OtherResponse},
        {{{"Content-Typ", "application/json"}}, ResponseBody::OtherResponse},
        {{}, ResponseBody::OtherResponse},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fields.empty() ? "(none)" : c.fields.begin()->first + ": " + c.fields.begin()->second);
        Fields fields = c.fields;
        const std::shared_ptr<ResponseBody> body = ResponseBody::create(fields, bytesOf(payload));
        ASSERT_NE(body, nullptr);
        EXPECT_EQ(body->getResponseType(), c.type);
        switch (c.type) {
            case ResponseBody::JsonResponse:
                ASSERT_NE(dynamic_cast<JSONResponseBody*>(body.get()), nullptr);
                EXPECT_EQ(static_cast<JSONResponseBody&>(*body).getJsonString(), payload);
                break;
            case ResponseBody::TextResponse:
                ASSERT_NE(dynamic_cast<TextResponseBody*>(body.get()), nullptr);
                EXPECT_EQ(static_cast<TextResponseBody&>(*body).getTextAsString(), payload);
                break;
            case ResponseBody::BinaryResponse:
                ASSERT_NE(dynamic_cast<BinaryResponseBody*>(body.get()), nullptr);
                EXPECT_EQ(static_cast<BinaryResponseBody&>(*body).getContent(), payload);
                break;
            case ResponseBody::MultipartFormResponse:
                ASSERT_NE(dynamic_cast<MultipartFormResponseBody*>(body.get()), nullptr);
                break;
            default: {
                const ResponseBody& plain = *body;
                EXPECT_EQ(typeid(plain), typeid(ResponseBody)) << "no content is kept";
                break;
            }
        }
    }
}

TEST(ResponseBody, NullDataGivesEmptyBodies) {
    for (const char* type : {"application/json", "text/html", "application/octet-stream", "multipart/mixed"}) {
        SCOPED_TRACE(type);
        Fields fields = {{"Content-Type", type}};
        EXPECT_NE(ResponseBody::create(fields, nullptr), nullptr);
    }
}

TEST(ResponseBody, BoundaryFromContentType) {
    const struct {
        std::string contentType;
        std::string delimiter;
    } cases[] = {
        {"multipart/mixed; boundary=abc", "--abc"},
        {"multipart/mixed;boundary=abc ", "--abc"},
        {"multipart/mixed; charset=x; boundary=b=c", "--b=c"},
        {"multipart/mixed; boundary=\"q\"", "--\"q\""},
        {"multipart/mixed; Boundary=abc", ""},
        {"multipart/mixed; xboundary=abc", ""},
        {"multipart/mixed; charset=x", ""},
        {"multipart/mixed; boundary", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.contentType);
        EXPECT_EQ(ResponseBody::getBoundaryFromHeaderField(c.contentType), c.delimiter);
    }
}

TEST(JSONResponseBody, ParsesOnceAndCaches) {
    JSONResponseBody body(ResponseBody::JsonResponse, bytesOf(R"({"id": 7, "name": "target"})"));
    Json::Value& first = body.getJsonRepresentation();
    ASSERT_TRUE(first.isObject());
    EXPECT_EQ(first["id"].asInt(), 7);
    first["id"] = 8;  // a second call returns the cached value, not a fresh parse
    Json::Value& second = body.getJsonRepresentation();
    EXPECT_EQ(&first, &second);
    EXPECT_EQ(second["id"].asInt(), 8);
}

TEST(JSONResponseBody, TextThatDoesNotParseGivesNull) {
    const std::string deep(100000, '[');
    const std::string cases[] = {
        "",
        "{\"a\": 1,",                 // truncated: no partial tree may leak out
        "{\"a\": /* c */ 1}",         // strict: no comments
        "42",                         // strict: the root is an object or an array
        "{'a': 1}",
        deep,                         // nesting beyond the reader's stack limit
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE(text.substr(0, 40));
        JSONResponseBody body(ResponseBody::JsonResponse, bytesOf(text));
        EXPECT_TRUE(body.getJsonRepresentation().isNull());
        EXPECT_TRUE(body.getJsonRepresentation().isNull()) << "and again on the next call";
        EXPECT_EQ(body.getJsonString(), text);
    }
}

TEST(JSONResponseBody, ReadsNestingToTheLimitAndNoDeeper) {
    // Depth counts values: "[[]]" is 2 deep, {"a":{"a":1}} 3.
    auto arrays = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    auto objects = [](int depth) { return ovrix::test::nestedInObjects(depth, "1"); };
    const struct {
        std::string text;
        bool parsed;
    } cases[] = {
        {arrays(kMaxJsonNesting), true},
        {arrays(kMaxJsonNesting + 1), false},
        {objects(kMaxJsonNesting), true},
        {objects(kMaxJsonNesting + 1), false},
        {"[1, " + arrays(kMaxJsonNesting - 1) + ", 2]", true},
        {"[1, " + arrays(kMaxJsonNesting) + ", 2]", false},
        {arrays(1000), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40) + " (" + std::to_string(c.text.size()) + " bytes)");
        JSONResponseBody body(ResponseBody::JsonResponse, bytesOf(c.text));
        EXPECT_EQ(body.getJsonRepresentation().isNull(), !c.parsed);
    }
}

TEST(HTTPResponse, TakesStatusTypeAndDate) {
    const struct {
        Fields fields;
        time_t date;
    } cases[] = {
        {{{"Date", "Tue, 15 Nov 1994 08:12:31 GMT"}}, 784887151},
        {{{"date", "Thu, 01 Jan 1970 00:00:00 GMT"}}, 0},
        {{{"Date", "Sun, 29 Feb 2032 23:59:59 GMT"}}, 1961711999},
        {{{"Date", "15.11.1994"}}, -1},
        {{{"Date", "Tue, 15 Nov 1994 08:12:31 UTC"}}, -1},
        {{{"Date", "Tue, 15 Nov 1994"}}, -1},
        {{{"Date", "Tue, 15 Nov 1994 08:12:31"}}, -1},
        {{{"Date", "Tue, 15 Nov 1994 08:12:31 GMT+2"}}, -1},
        {{{"Date", "Tue, 15 Nov 1994 08:12:31 GMT "}}, 784887151},
        {{{"Date", "Tue, 15 Nov 1994 25:12:31 GMT"}}, -1},
        {{{"Date", ""}}, -1},
        {{}, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fields.empty() ? "(none)" : c.fields.begin()->second);
        Fields fields = c.fields;
        auto body = std::make_shared<TextResponseBody>(ResponseBody::TextResponse, bytesOf("x"));
        const HTTPResponse response(404, fields, body);
        EXPECT_EQ(response.statusCode, 404);
        EXPECT_EQ(response.duration, 0.0);
        EXPECT_EQ(response.date, c.date);
        EXPECT_EQ(response.responseType, ResponseBody::TextResponse);
        EXPECT_EQ(response.body, body);
    }
}

}  // namespace
}  // namespace ovrix::common_code
