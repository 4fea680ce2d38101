#include "common/network/CurlComponent.h"
#include "tests/support/HttpsTestServer.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <json/json.h>

#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace ovrix::common_code {
namespace {

using test::HttpsTestServer;

std::string hexOf(const std::vector<unsigned char>& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string hex;
    for (unsigned char byte : bytes) {
        hex += digits[byte >> 4];
        hex += digits[byte & 15];
    }
    return hex;
}

std::vector<unsigned char> seededBytes(size_t count, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<unsigned char> bytes(count);
    for (unsigned char& byte : bytes) {
        byte = static_cast<unsigned char>(random() & 0xFF);
    }
    bytes[0] = 0;  // a zero byte must not end the body
    return bytes;
}

// A component whose functions collect what arrives.
class Transfer {
public:
    explicit Transfer(std::shared_ptr<NetworkRequest> request)
        : component(
              std::move(request),
              [this](char* data, size_t size, size_t count) {
                  body.append(data, size * count);
                  return size * count;
              },
              [this](char* data, size_t size, size_t count) {
                  headerLines.emplace_back(data, size * count);
                  return size * count;
              },
              [this](double, double, double, double) { return stopAtProgress ? 1 : 0; }) {}

    int run(long* code) {
        body.clear();
        headerLines.clear();
        component.prepareExecution();
        *code = 0;
        return component.execute(code);
    }

    // The request as the echo route saw it.
    Json::Value echo() const {
        Json::Value value;
        EXPECT_TRUE(Json::Reader().parse(body, value)) << body;
        return value;
    }

    static std::string header(const Json::Value& echo, const std::string& name) {
        for (const Json::Value& field : echo["headers"]) {
            if (field[0].asString() == name) {
                return field[1].asString();
            }
        }
        return "(absent)";
    }

    std::string body;
    std::vector<std::string> headerLines;
    bool stopAtProgress = false;
    CurlComponent component;
};

class CurlComponentTest : public testing::Test {
protected:
    static void SetUpTestSuite() { curl_global_init(CURL_GLOBAL_ALL); }

    void SetUp() override { ASSERT_TRUE(server.isRunning()); }

    HttpsTestServer server;
};

TEST_F(CurlComponentTest, GetSendsEachCustomFieldAsOneLineAndNoBody) {
    auto fields = std::make_shared<NetworkRequest::HeaderFields>(NetworkRequest::HeaderFields{{"X-Ovrix", "a b"}});
    Transfer transfer(server.request("/echo", NetworkRequest::GET, fields));
    long code = -1;
    ASSERT_EQ(transfer.run(&code), 0) << transfer.component.getErrorMessage();
    EXPECT_EQ(code, 200);
    EXPECT_NE(transfer.component.getHeaderListHandle(), nullptr);
    const Json::Value echo = transfer.echo();
    EXPECT_EQ(echo["method"].asString(), "GET");
    EXPECT_EQ(Transfer::header(echo, "X-Ovrix"), "a b");
    EXPECT_EQ(Transfer::header(echo, "Content-Length"), "(absent)");
    EXPECT_EQ(echo["body_hex"].asString(), "");
    ASSERT_FALSE(transfer.headerLines.empty());
    EXPECT_EQ(transfer.headerLines.front(), "HTTP/1.1 200 OK\r\n") << "one header line per call";
    EXPECT_EQ(transfer.headerLines.back(), "\r\n");
}

TEST_F(CurlComponentTest, PostSendsTheFirstPartByteForByteWithTheCallersType) {
    const std::vector<unsigned char> jpeg = seededBytes(1000, 7);
    auto fields = std::make_shared<NetworkRequest::HeaderFields>(
        NetworkRequest::HeaderFields{{"Content-Type", "image/jpeg"}});
    auto parts = std::make_shared<std::vector<BodyPart>>();
    parts->emplace_back(jpeg);
    Transfer transfer(server.request("/echo", NetworkRequest::POST, fields, parts));
    transfer.component.prepareExecution();
    parts->clear();  // libcurl holds its own copy of the body
    long code = 0;
    ASSERT_EQ(transfer.component.execute(&code), 0) << transfer.component.getErrorMessage();
    EXPECT_EQ(code, 200);
    const Json::Value echo = transfer.echo();
    EXPECT_EQ(echo["method"].asString(), "POST");
    EXPECT_EQ(Transfer::header(echo, "Content-Type"), "image/jpeg");
    EXPECT_EQ(Transfer::header(echo, "Content-Length"), "1000");
    EXPECT_EQ(echo["body_hex"].asString(), hexOf(jpeg));
}

TEST_F(CurlComponentTest, PostWithoutPartsSendsAnEmptyBody) {
    for (auto parts : {std::shared_ptr<std::vector<BodyPart>>(), std::make_shared<std::vector<BodyPart>>()}) {
        Transfer transfer(server.request("/echo", NetworkRequest::POST, nullptr, parts));
        long code = 0;
        ASSERT_EQ(transfer.run(&code), 0) << transfer.component.getErrorMessage();
        const Json::Value echo = transfer.echo();
        EXPECT_EQ(echo["method"].asString(), "POST");
        EXPECT_EQ(Transfer::header(echo, "Content-Length"), "0");
        EXPECT_EQ(Transfer::header(echo, "Content-Type"), "(absent)") << "an empty body is no form";
        EXPECT_EQ(Transfer::header(echo, "Expect"), "(absent)");
        EXPECT_EQ(echo["body_hex"].asString(), "");
    }
}

TEST_F(CurlComponentTest, ARawPostNeverWaitsForContinueAndNamesNoTypeOfItsOwn) {
    // Large enough for libcurl to ask for "100 Continue" on its own.
    const std::vector<unsigned char> body = seededBytes(2 * 1024 * 1024, 11);
    auto parts = std::make_shared<std::vector<BodyPart>>();
    parts->emplace_back(body);
    Transfer transfer(server.request("/echo", NetworkRequest::POST, nullptr, parts));
    long code = 0;
    ASSERT_EQ(transfer.run(&code), 0) << transfer.component.getErrorMessage();
    const Json::Value echo = transfer.echo();
    EXPECT_EQ(Transfer::header(echo, "Expect"), "(absent)");
    EXPECT_EQ(Transfer::header(echo, "Content-Type"), "(absent)");
    EXPECT_EQ(Transfer::header(echo, "Content-Length"), std::to_string(body.size()));
    EXPECT_EQ(echo["body_hex"].asString().size(), body.size() * 2);
}

TEST_F(CurlComponentTest, LimitsOfARequestEndItsTransferAndDoNotCarryOver) {
    struct Case {
        const char* name;
        std::string url;
        std::chrono::seconds total;
        std::chrono::seconds stall;
        bool httpsOnly;
        size_t bodyLimit;
        int result;
    };
    std::string plainUrl = server.url("/status/200");
    plainUrl.replace(0, 5, "http");
    const Case cases[] = {
        {"stalled reply", server.url("/stall"), std::chrono::seconds(0), std::chrono::seconds(1), false, 0,
         CURLE_OPERATION_TIMEDOUT},
        {"trickled reply", server.url("/slow?bytes=1000&ms=100"), std::chrono::seconds(2), std::chrono::seconds(1),
         false, 0, CURLE_OPERATION_TIMEDOUT},
        {"another scheme", plainUrl, std::chrono::seconds(0), std::chrono::seconds(0), true, 0,
         CURLE_UNSUPPORTED_PROTOCOL},
        {"announced body over the limit", server.url("/bytes?n=5000"), std::chrono::seconds(0),
         std::chrono::seconds(0), false, 4096, CURLE_FILESIZE_EXCEEDED},
        {"unannounced body over the limit", server.url("/unannounced?n=200000"), std::chrono::seconds(0),
         std::chrono::seconds(0), false, 4096, CURLE_WRITE_ERROR},
        {"body at the limit", server.url("/unannounced?n=4096"), std::chrono::seconds(0), std::chrono::seconds(0),
         false, 4096, CURLE_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto limited = server.requestFor(c.url);
        limited->setTimeout(c.total);
        limited->setStallTimeout(c.stall);
        limited->setHttpsOnly(c.httpsOnly);
        limited->setMaximumResponseBodySize(c.bodyLimit);
        Transfer transfer(limited);
        long code = 0;
        EXPECT_EQ(transfer.run(&code), c.result) << transfer.component.getErrorMessage();
        if (c.bodyLimit != 0) {
            EXPECT_LE(transfer.body.size(), c.bodyLimit) << "no byte past the limit reaches the owner";
        }

        // The same handle with a request of no limits.
        transfer.component.reset(false);
        transfer.component.setRequest(server.requestFor(server.url("/unannounced?n=10000")));
        EXPECT_EQ(transfer.run(&code), CURLE_OK) << transfer.component.getErrorMessage();
        EXPECT_EQ(transfer.body.size(), 10000u);
    }
}

TEST_F(CurlComponentTest, TwoOrMorePartsGoOutAsMultipartFormData) {
    auto parts = std::make_shared<std::vector<BodyPart>>();
    parts->emplace_back(std::vector<unsigned char>{'{', '}'});
    parts->push_back(BodyPart({{"Content-Description", "photo"}, {"Content-Type", "image/jpeg"}, {"X-Part", "7"}},
                              std::vector<unsigned char>{0xFF, 0xD8, 0x00, 0xD9}));
    Transfer transfer(server.request("/echo", NetworkRequest::POST, nullptr, parts));
    long code = 0;
    ASSERT_EQ(transfer.run(&code), 0) << transfer.component.getErrorMessage();
    const Json::Value echo = transfer.echo();
    EXPECT_EQ(Transfer::header(echo, "Content-Type").rfind("multipart/form-data; boundary=", 0), 0u)
        << Transfer::header(echo, "Content-Type");
    std::string sent;
    const std::string hex = echo["body_hex"].asString();
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        sent += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    EXPECT_NE(sent.find("name=\"part-0\"\r\n\r\n{}\r\n"), std::string::npos) << sent;
    const size_t photo = sent.find("name=\"photo\"\r\n");
    ASSERT_NE(photo, std::string::npos) << sent;
    const size_t content = sent.find(std::string("\r\n\r\n\xFF\xD8\x00\xD9\r\n", 10), photo);
    ASSERT_NE(content, std::string::npos) << sent;
    const std::string partHeaders = sent.substr(photo, content - photo);
    EXPECT_NE(partHeaders.find("Content-Type: image/jpeg"), std::string::npos) << partHeaders;
    EXPECT_NE(partHeaders.find("X-Part: 7"), std::string::npos) << partHeaders;
}

TEST_F(CurlComponentTest, HttpErrorStatusesAreCompletedTransfers) {
    for (long status : {404L, 500L}) {
        Transfer transfer(server.request("/status/" + std::to_string(status)));
        long code = 0;
        EXPECT_EQ(transfer.run(&code), 0);
        EXPECT_EQ(code, status);
        EXPECT_EQ(transfer.component.getErrorMessage(), "");
        const auto durations = transfer.component.getExecutionDurationInformation();
        EXPECT_GT(durations.getTotalDuration(), 0.0);
        EXPECT_GE(durations.getTotalDuration(), durations.getStartTransferDuration());
        EXPECT_GE(durations.getStartTransferDuration(), durations.getConnectionDuration());
    }
}

TEST_F(CurlComponentTest, FailuresGiveTheLibraryResultAndText) {
    Transfer transfer(server.request("/status/200"));
    transfer.stopAtProgress = true;
    long code = -1;
    EXPECT_EQ(transfer.run(&code), CURLE_ABORTED_BY_CALLBACK);
    EXPECT_FALSE(transfer.component.getErrorMessage().empty());

    auto untrusted = server.requestFor(server.untrustedUrl("/status/200"));
    transfer.component.setRequest(untrusted);
    transfer.stopAtProgress = false;
    EXPECT_EQ(transfer.run(&code), CURLE_PEER_FAILED_VERIFICATION);
    EXPECT_EQ(code, 0) << "no response arrived";
    EXPECT_FALSE(transfer.component.getErrorMessage().empty());
    EXPECT_TRUE(transfer.body.empty());
}

TEST_F(CurlComponentTest, ResetKeepsFixedOptionsAndDropsPerRequestState) {
    auto fields = std::make_shared<NetworkRequest::HeaderFields>(NetworkRequest::HeaderFields{{"X-First", "1"}});
    Transfer transfer(server.request("/echo", NetworkRequest::GET, fields));
    long code = 0;
    ASSERT_EQ(transfer.run(&code), 0);
    ASSERT_NE(transfer.component.getHeaderListHandle(), nullptr);
    transfer.component.reset(false);
    EXPECT_EQ(transfer.component.getHeaderListHandle(), nullptr);

    // The next request on the same handle: no header line of the first one, callbacks still set.
    transfer.component.setRequest(server.request("/echo"));
    ASSERT_EQ(transfer.run(&code), 0);
    EXPECT_EQ(Transfer::header(transfer.echo(), "X-First"), "(absent)");
    transfer.component.reset(false);

    // Verification is still on, and the trust store of one request does not carry over to one
    // that names none.
    auto platformStore = server.requestFor(server.url("/echo"), false);
    transfer.component.setRequest(platformStore);
    EXPECT_EQ(transfer.run(&code), CURLE_PEER_FAILED_VERIFICATION);
    transfer.component.setRequest(nullptr);
    EXPECT_NE(transfer.run(&code), 0) << "no request, no transfer";
}

}  // namespace
}  // namespace ovrix::common_code
