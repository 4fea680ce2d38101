#include "sdk/tracking/cloud/CloudRecognitionProtocol.h"

#include "common/network/HTTPResponse.h"
#include "common/network/NetworkError.h"
#include "tests/common/network/support/HttpReply.h"
#include "tests/sdk/tracking/support/CloudRecognitionRecorders.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace ovrix::universal_sdk {
namespace {

using common_code::HTTPResponse;
using ovrix::test::httpReply;
using common_code::NetworkRequest;
using test::RecordedError;

constexpr const char* kProtocolToken = "tok-123";
constexpr const char* kUnparsable =
    "Received server response is not parsable. Please contact Ovrix support for more information.";
constexpr const char* kInvalidJson =
    "CloudTracker target collection initialization received invalid JSON response. Please contact Ovrix support for "
    "more information.";

TEST(CloudRecognitionProtocol, UrlsJoinBaseGroupAndCollectionWithTheIdsEscaped) {
    struct Case {
        const char* group;
        const char* collection;
        const char* kind;
        const char* url;
    };
    const Case cases[] = {
        {"G", "C", "initialization", "B/v4/g/G/i/C/initialization?response=v2"},
        {"G", "C", "recognition", "B/v4/g/G/i/C/recognition?response=v2"},
        {"", "C", "recognition", ""},
        {"a/b?c", "x y#z", "recognition", "B/v4/g/a%2Fb%3Fc/i/x%20y%23z/recognition?response=v2"},
        {"Az09-._~", "..", "initialization", "B/v4/g/Az09-._~/i/../initialization?response=v2"},
        {"\xC3\xA9%", "", "initialization", "B/v4/g/%C3%A9%25/i//initialization?response=v2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.group) + " " + c.collection + " " + c.kind);
        EXPECT_EQ(createTargetCollectionInitializationURL("B", c.group, c.collection, c.kind), c.url);
    }
}

TEST(CloudRecognitionProtocol, TheSdkDescriptionIsCompactJsonInKeyOrder) {
    EXPECT_EQ(createSDKDescription("Linux", "6.1", "native", "1.2.3"),
              R"({"device":{"os":{"name":"Linux","version":"6.1"}},"sdk":{"extension":"native","type":"universal","version":"1.2.3"}})");
    // A value cannot break the header line it travels in.
    const std::string escaped = createSDKDescription("Li\"nux", "6.1\r\nX-Token: stolen", "", "1.2.3");
    EXPECT_EQ(escaped.find('\r'), std::string::npos) << escaped;
    EXPECT_EQ(escaped.find('\n'), std::string::npos) << escaped;
    EXPECT_NE(escaped.find(R"("name":"Li\"nux")"), std::string::npos) << escaped;
}

TEST(CloudRecognitionProtocol, RequestsCarryTheirMethodFieldsBodyAndLimits) {
    CloudRequestSettings settings;
    settings.trustedCertificatesFile = "/tmp/ca.pem";
    auto initializationFields =
        std::make_shared<NetworkRequest::HeaderFields>(createInitializationHeaders(kProtocolToken, "D"));
    auto recognitionFields =
        std::make_shared<NetworkRequest::HeaderFields>(createRecognitionHeaders(kProtocolToken, "D"));
    EXPECT_EQ(*initializationFields, (NetworkRequest::HeaderFields{{"X-Token", kProtocolToken}, {"X-SDK-VERSION", "D"}}));
    EXPECT_EQ(*recognitionFields, (NetworkRequest::HeaderFields{{"X-Token", kProtocolToken},
                                                                {"Content-Type", "image/jpeg"},
                                                                {"X-SDK-VERSION", "D"}}));

    const auto initialization = createInitializationRequest("https://h/init", initializationFields, settings);
    const auto recognition = createRecognitionRequest("https://h/reco", recognitionFields, {0xFF, 0xD8, 0x00}, settings);
    const auto download = createDownloadRequest("https://h/img", "https://h", recognitionFields, settings);
    struct Case {
        const char* name;
        std::shared_ptr<NetworkRequest> request;
        NetworkRequest::HTTPMethod method;
        const char* url;
        std::shared_ptr<NetworkRequest::HeaderFields> fields;
        std::vector<unsigned char> body;
        std::chrono::seconds connect;
    };
    const Case cases[] = {
        {"initialization", initialization, NetworkRequest::POST, "https://h/init", initializationFields, {},
         std::chrono::seconds(10)},
        {"recognition", recognition, NetworkRequest::POST, "https://h/reco", recognitionFields, {0xFF, 0xD8, 0x00},
         std::chrono::seconds(2)},
        {"download", download, NetworkRequest::GET, "https://h/img", recognitionFields, {}, std::chrono::seconds(2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.request->getHTTPMethod(), c.method);
        EXPECT_EQ(c.request->getURL(), c.url);
        EXPECT_EQ(c.request->getCustomHeaderFields(), c.fields) << "the service's fields, shared";
        if (c.body.empty()) {
            EXPECT_FALSE(c.request->hasBody());
        } else {
            ASSERT_EQ(c.request->getBodyParts()->size(), 1u) << "one raw part, not a form";
            EXPECT_EQ(c.request->getBodyParts()->front().getContent(), c.body);
        }
        EXPECT_EQ(c.request->getConnectTimeout(), c.connect);
        EXPECT_EQ(c.request->getTimeout(), std::chrono::seconds(30));
        EXPECT_EQ(c.request->getStallTimeout(), std::chrono::seconds(10));
        EXPECT_TRUE(c.request->isHttpsOnly());
        EXPECT_EQ(c.request->getMaximumResponseBodySize(), kCloudReplyBodyLimit);
        EXPECT_EQ(c.request->getTrustedCertificatesFile(), "/tmp/ca.pem");
    }
}

TEST(CloudRecognitionProtocol, ADownloadCarriesTheTokenOnlyToTheServersHostAndPort) {
    auto fields = std::make_shared<NetworkRequest::HeaderFields>(createRecognitionHeaders(kProtocolToken, "D"));
    struct Case {
        const char* url;
        bool token;
    };
    const Case cases[] = {
        {"https://127.0.0.1:8443/img/1", true},
        {"https://127.0.0.1:8444/img/1", false},
        {"https://localhost:8443/img/1", false},
        {"https://127.0.0.1:8443@evil.test/img/1", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        const auto request = createDownloadRequest(c.url, "https://127.0.0.1:8443", fields, CloudRequestSettings());
        const NetworkRequest::HeaderFields& sent = *request->getCustomHeaderFields();
        EXPECT_EQ(sent.count("X-Token"), c.token ? 1u : 0u);
        EXPECT_EQ(sent.at("X-SDK-VERSION"), "D");
    }
    EXPECT_EQ(fields->at("X-Token"), kProtocolToken) << "the service's own fields keep the token";
}

TEST(CloudRecognitionProtocol, TheJpegIs640WideAndKeepsTheFramesAspect) {
    struct Case {
        int width;
        int height;
        int jpegHeight;
    };
    const Case cases[] = {
        {640, 480, 480}, {1280, 720, 360}, {1920, 1080, 360}, {720, 1280, 1137}, {64, 48, 480},
        {0, 480, 0},     {640, 0, 0},      {-640, 480, 0},    {1, 100000, 0},    {100000, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        EXPECT_EQ(cloudRecognitionImageHeight({c.width, c.height}), c.jpegHeight);
    }
}

TEST(CloudRecognitionProtocol, ErrorsOfTheServiceWrapWhatWentWrong) {
    const RecordedError missing = RecordedError::of(createMissingGroupIdError().get());
    EXPECT_EQ(missing.code, 1001);
    EXPECT_EQ(missing.domain, "com.ovrix.cloud_recognition_service");
    EXPECT_EQ(missing.message, "The GroudID is missing and the request can't be performed");
    EXPECT_FALSE(missing.hasUnderlying);

    const common_code::NetworkError network(common_code::NetworkErrorCode::ExecutionFailed,
                                            "Error executing network session request",
                                            std::make_unique<ovrix::sdk::Error>(7, "com.ovrix.network_implementation",
                                                                                "Couldn't connect"));
    const auto initialization = createInitializationNetworkError(network);
    const auto recognition = createRecognitionNetworkError(network);
    EXPECT_EQ(initialization->getMessage(),
              "Network connection could not be established. Error executing network session request");
    EXPECT_EQ(recognition->getMessage(), "Error executing network session request");
    for (const ovrix::sdk::Error* error : {initialization.get(), recognition.get()}) {
        EXPECT_EQ(error->getCode(), 1001);
        EXPECT_EQ(error->getDomain(), "com.ovrix.cloud_recognition_service");
        ASSERT_NE(error->getUnderlyingError(), nullptr);
        EXPECT_EQ(error->getUnderlyingError()->getDomain(), "com.ovrix.network");
        EXPECT_EQ(error->getUnderlyingError()->getCode(), 1002);
        ASSERT_NE(error->getUnderlyingError()->getUnderlyingError(), nullptr) << "the whole network error is kept";
        EXPECT_EQ(error->getUnderlyingError()->getUnderlyingError()->getMessage(), "Couldn't connect");
    }
}

TEST(CloudRecognitionProtocol, InitializationRepliesSucceedOrSayWhy) {
    const std::string prefix = "CloudTracker could not initialize target collection 'C' with client token '***'.";
    struct Case {
        const char* name;
        long status;
        const char* type;
        std::string body;
        bool success;
        std::string message;
    };
    const Case cases[] = {
        {"200", 200, "", "", true, ""},
        {"204 with a body", 204, "text/html", "ignored", true, ""},
        {"199", 199, "", "", false, "Unable to load target collection with id 'C'. The server responded with code '199'."},
        {"205", 205, "", "", false, "Unable to load target collection with id 'C'. The server responded with code '205'."},
        {"302", 302, "application/json", "{}", false,
         "Unable to load target collection with id 'C'. The server responded with code '302'."},
        {"every member", 403, "application/json",
         R"({"code":42,"reason":"Forbidden","message":"Token unknown. ","cause":[{"item":"token","value":7},{"value":true}],"moreInfo":"https://help"})",
         false,
         prefix + "  --  Underlaying error: 42 - Forbidden. Token unknown. Causes:  -- cause 0 - token: 7 --"
                  " -- cause 1 - missing item: true -- See https://help for more information."},
        {"no code, a number among the causes", 400, "application/json", R"({"cause":[1,{"item":"x"}]})", false,
         prefix + "  --  Underlaying error: 0 - . Causes:  -- cause 1 - x: no value -- See  for more information."},
        {"cause not an array", 400, "application/json", R"({"cause":"x","code":null})", false,
         prefix + "  --  Underlaying error: 0 - . Causes:  See  for more information."},
        {"array", 400, "application/json", "[1,2]", false, kInvalidJson},
        {"not JSON at all", 400, "application/json", "{\"code\":", false, kInvalidJson},
        {"code as text", 400, "application/json", R"({"code":"42"})", false, kInvalidJson},
        {"code with a fraction", 400, "application/json", R"({"code":4.5})", false, kInvalidJson},
        {"code out of range", 400, "application/json", R"({"code":99999999999})", false, kInvalidJson},
        {"reason an object", 400, "application/json", R"({"reason":{"a":1}})", false, kInvalidJson},
        {"item an array", 400, "application/json", R"({"cause":[{"item":[1]}]})", false, kInvalidJson},
        {"nested too deep", 400, "application/json", std::string(100000, '[') + std::string(100000, ']'), false,
         kInvalidJson},
        {"text", 400, "text/html", "Down for maintenance", false, "Down for maintenance"},
        {"jpeg", 400, "image/jpeg", "\xFF\xD8", false,
         "Received unknown server response while initializing the target collection"},
        {"plain text", 500, "text/plain", "oops", false,
         "Received unknown server response while initializing the target collection"},
        {"the token echoed back", 401, "application/json", R"({"reason":"tok-123 is unknown"})", false,
         prefix + "  --  Underlaying error: 0 - *** is unknown. Causes:  See  for more information."},
        {"the token in a text", 401, "text/html", "bad token tok-123", false, "bad token ***"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const InitializationReply reply = readInitializationReply(httpReply(c.status, c.type, c.body), "C",
                                                                  kProtocolToken);
        EXPECT_EQ(reply.success, c.success);
        EXPECT_EQ(reply.message, c.message);
    }
    const RecordedError error = RecordedError::of(createInitializationError("why").get());
    EXPECT_EQ(error.code, 1001);
    EXPECT_EQ(error.domain, "com.ovrix.cloud_recognition_service");
    EXPECT_EQ(error.message, "why");
    EXPECT_FALSE(error.hasUnderlying);
}

// What a recognition reply should come to.
struct ExpectedReply {
    RecognitionReply::Kind kind = RecognitionReply::Kind::NotRecognized;
    // Failure: message and the underlying error's code and message.
    std::string message;
    int underlyingCode = 0;
    std::string underlyingMessage;
    // Download: URL and entry; TargetImage: the entry and what it says.
    std::string url;
    std::string entry;
    std::string name;
    int rating = 0;
    int height = 0;
    std::string metadata;
    std::string experience;
};

ExpectedReply notRecognized() {
    return ExpectedReply();
}

ExpectedReply unparsable(int status) {
    ExpectedReply expected;
    expected.kind = RecognitionReply::Kind::Failure;
    expected.message = kUnparsable;
    expected.underlyingCode = status;
    return expected;
}

ExpectedReply download(const std::string& url, const std::string& entry) {
    ExpectedReply expected;
    expected.kind = RecognitionReply::Kind::Download;
    expected.url = url;
    expected.entry = entry;
    return expected;
}

ExpectedReply targetImage(const std::string& entry, const std::string& name, int rating, int height,
                          const std::string& metadata, const std::string& experience) {
    ExpectedReply expected;
    expected.kind = RecognitionReply::Kind::TargetImage;
    expected.entry = entry;
    expected.name = name;
    expected.rating = rating;
    expected.height = height;
    expected.metadata = metadata;
    expected.experience = experience;
    return expected;
}

TEST(CloudRecognitionProtocol, RecognitionRepliesComeToOneResultEach) {
    using Kind = RecognitionReply::Kind;
    const std::string answer3 =
        R"({"targets":[{"score":0.5,"url":"https://h/1","name":"first"},{"score":0.9,"url":"https://h/2","name":"second","rating":"7"},{"score":0.9,"url":"https://h/3"}]})";
    ExpectedReply serverError;
    serverError.kind = Kind::Failure;
    serverError.message = "Internal cloud recognition server error occured";
    serverError.underlyingCode = 500;
    serverError.underlyingMessage = R"({"error": "*** broke"})";
    const std::string withMetadata = "{\"metadata\":{\"a\":1},\"name\":\"second\",\"rating\":\"7\"}\n";
    const std::string withNumbers =
        "{\"experience\":\"x\",\"metadata\":null,\"name\":12,\"physicalHeight\":150,\"rating\":-3}\n";
    struct Case {
        const char* name;
        long status;
        const char* type;
        std::string body;
        std::string target;  // the entry of a download request; empty for a recognition
        ExpectedReply expected;
    };
    const Case cases[] = {
        {"nothing recognized", 204, "", "", "", notRecognized()},
        {"scores 0.5, 0.9, 0.9", 200, "application/json", answer3, "",
         download("https://h/2", R"({"name":"second","rating":"7","score":0.90000000000000002,"url":"https://h/2"})"
                                 "\n")},
        {"no score counts 0", 200, "application/json", R"({"targets":[{"url":"a"},{"score":-1,"url":"b"}]})", "",
         download("a", "{\"url\":\"a\"}\n")},
        {"no targets", 200, "application/json", "{}", "", notRecognized()},
        {"empty targets", 200, "application/json", R"({"targets":[]})", "", notRecognized()},
        {"null targets", 200, "application/json", R"({"targets":null})", "", notRecognized()},
        {"targets not an array", 200, "application/json", R"({"targets":{"a":1}})", "", unparsable(200)},
        {"an entry not an object", 200, "application/json", R"({"targets":[{"score":1},2]})", "", unparsable(200)},
        {"a score as text", 200, "application/json", R"({"targets":[{"score":"0.9"}]})", "", unparsable(200)},
        {"a rating that is no integer", 200, "application/json", R"({"targets":[{"rating":"7x"}]})", "",
         unparsable(200)},
        {"a rating with a fraction", 200, "application/json", R"({"targets":[{"rating":7.5}]})", "",
         unparsable(200)},
        {"a height as text", 200, "application/json", R"({"targets":[{"physicalHeight":"150"}]})", "",
         unparsable(200)},
        {"a name as an object", 200, "application/json", R"({"targets":[{"name":{}}]})", "", unparsable(200)},
        {"a url as an array", 200, "application/json", R"({"targets":[{"url":["x"]}]})", "", unparsable(200)},
        {"an answer that is an array", 200, "application/json", "[]", "", unparsable(200)},
        {"an answer that does not parse", 200, "application/json", "{\"targets\":[", "", unparsable(200)},
        {"200 as text", 200, "text/plain", "hello", "", unparsable(200)},
        {"200 multipart", 200, "multipart/mixed; boundary=x", "--x--", "", unparsable(200)},
        {"201", 201, "application/json", "{}", "", unparsable(201)},
        {"302", 302, "", "", "", unparsable(302)},
        {"server error object", 500, "application/json", R"({"error": "tok-123 broke"})", "", serverError},
        {"server error array", 500, "application/json", "[1]", "", unparsable(500)},
        {"server error text", 503, "text/html", "busy", "", unparsable(503)},
        {"image of a target", 200, "application/octet-stream", "IMG", withMetadata,
         targetImage(withMetadata, "second", 7, -1, "{\"a\":1}\n", "")},
        {"numbers as written", 200, "application/octet-stream", "IMG", withNumbers,
         targetImage(withNumbers, "12", -3, 150, "null\n", "\"x\"\n")},
        {"image without a chosen target", 200, "application/octet-stream", "IMG", "",
         targetImage("null\n", "", 0, -1, "", "")},
        {"a recognition answer to a download", 200, "application/json", answer3, withMetadata, unparsable(200)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ExpectedReply& expected = c.expected;
        const HTTPResponse response = httpReply(c.status, c.type, c.body);
        const RecognitionReply reply = readRecognitionReply(response, c.target, kProtocolToken);
        ASSERT_EQ(reply.kind, expected.kind);
        switch (expected.kind) {
            case Kind::Failure: {
                const RecordedError error = RecordedError::of(reply.error.get());
                EXPECT_EQ(error.code, 1001);
                EXPECT_EQ(error.domain, "com.ovrix.cloud_recognition_service");
                EXPECT_EQ(error.message, expected.message);
                EXPECT_EQ(error.underlyingCode, expected.underlyingCode);
                EXPECT_EQ(error.underlyingDomain, "com.ovrix.cloud_recognition_server");
                EXPECT_EQ(error.underlyingMessage, expected.underlyingMessage);
                break;
            }
            case Kind::NotRecognized:
                EXPECT_EQ(reply.error, nullptr);
                break;
            case Kind::Download:
                EXPECT_EQ(reply.downloadURL, expected.url);
                EXPECT_EQ(reply.target, expected.entry);
                break;
            case Kind::TargetImage:
                EXPECT_EQ(reply.target, expected.entry);
                EXPECT_EQ(reply.name, expected.name);
                EXPECT_EQ(reply.rating, expected.rating);
                EXPECT_EQ(reply.physicalHeight, expected.height);
                EXPECT_EQ(reply.metadata, expected.metadata);
                EXPECT_EQ(reply.experience, expected.experience);
                ASSERT_NE(reply.image, nullptr);
                EXPECT_EQ(*reply.image, c.body);
                break;
        }
    }
}

// A JSON reply larger than any reply of the protocol is not parsed: it reads as not parsable (an
// initialization's as invalid JSON); one byte less is read as usual.
TEST(CloudRecognitionProtocol, JsonRepliesOverTheLimitAreNotParsable) {
    const auto padded = [](const std::string& head, std::size_t size) {
        const std::string tail = "\"}";
        return head + std::string(size - head.size() - tail.size(), 'x') + tail;
    };
    const std::string answerHead = R"({"targets":[{"score":0.9,"url":"https://h/2","name":"second"}],"pad":")";
    const std::string errorHead = R"({"code":42,"reason":"Forbidden","message":")";
    for (const std::size_t size : {kCloudJsonReplyLimit, kCloudJsonReplyLimit + 1}) {
        SCOPED_TRACE(size);
        const bool over = size > kCloudJsonReplyLimit;
        const RecognitionReply answer =
            readRecognitionReply(httpReply(200, "application/json", padded(answerHead, size)), "", kProtocolToken);
        ASSERT_EQ(answer.kind, over ? RecognitionReply::Kind::Failure : RecognitionReply::Kind::Download);
        if (over) {
            const RecordedError error = RecordedError::of(answer.error.get());
            EXPECT_EQ(error.message, kUnparsable);
            EXPECT_EQ(error.underlyingCode, 200);
        } else {
            EXPECT_EQ(answer.downloadURL, "https://h/2");
        }
        const RecognitionReply failure =
            readRecognitionReply(httpReply(500, "application/json", padded(errorHead, size)), "", kProtocolToken);
        ASSERT_EQ(failure.kind, RecognitionReply::Kind::Failure);
        EXPECT_EQ(RecordedError::of(failure.error.get()).message,
                  over ? kUnparsable : "Internal cloud recognition server error occured");
        const InitializationReply initialization =
            readInitializationReply(httpReply(403, "application/json", padded(errorHead, size)), "C", kProtocolToken);
        EXPECT_FALSE(initialization.success);
        EXPECT_EQ(initialization.message == kInvalidJson, over);
    }
}

// A reply of the token over and over (4 MiB of it) is masked whole: every occurrence, and
// nothing else.
TEST(CloudRecognitionProtocol, TheTokenIsMaskedThroughoutALargeReply) {
    std::string text;
    std::string masked;
    while (text.size() < (4u << 20)) {
        text += std::string(kProtocolToken) + ",";
        masked += "***,";
    }
    const InitializationReply reply = readInitializationReply(httpReply(401, "text/html", text), "C", kProtocolToken);
    EXPECT_FALSE(reply.success);
    EXPECT_EQ(reply.message.size(), masked.size());
    EXPECT_TRUE(reply.message == masked);

    // Half the JSON limit of tokens, each eight characters with its comma: parsed, and masked.
    const std::size_t tokensSize = kCloudJsonReplyLimit / 2;
    const std::string jsonText = R"({"code":1,"reason":")" + text.substr(0, tokensSize) + R"("})";
    const RecognitionReply failure = readRecognitionReply(httpReply(500, "application/json", jsonText), "",
                                                          kProtocolToken);
    const RecordedError error = RecordedError::of(failure.error.get());
    EXPECT_EQ(error.underlyingMessage.find(kProtocolToken), std::string::npos);
    EXPECT_EQ(error.underlyingMessage.size(), jsonText.size() - tokensSize / 8 * 4);
}

}  // namespace
}  // namespace ovrix::universal_sdk
