#include "common/network/JSONResponseBody.h"
#include "common/network/NetworkConnection.h"
#include "common/network/UrlUserInfo.h"
#include "tests/support/HttpsTestServer.h"
#include "tests/common/network/support/NetworkOutcomes.h"
#include "tests/common/network/support/ThreadStartFailure.h"
#include "tests/support/LogCapture.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <json/json.h>

#include <memory>
#include <string>
#include <thread>

namespace ovrix::common_code {
namespace {

using test::HttpsTestServer;
using test::NetworkOutcomes;
using test::RecordingOwner;

void expectTransferFailure(const NetworkError& error, const std::string& message, int resultCode) {
    EXPECT_EQ(error.getCode(), 1002);
    EXPECT_EQ(error.getDomain(), "com.ovrix.network");
    EXPECT_EQ(error.getMessage(), message);
    const sdk::Error* cause = error.getUnderlyingError();
    ASSERT_NE(cause, nullptr);
    EXPECT_EQ(cause->getCode(), resultCode);
    EXPECT_EQ(cause->getDomain(), "com.ovrix.network_implementation");
    EXPECT_FALSE(cause->getMessage().empty()) << "libcurl's own text";
    EXPECT_EQ(cause->getUnderlyingError(), nullptr);
}

class NetworkConnectionTest : public testing::Test {
protected:
    static void SetUpTestSuite() { curl_global_init(CURL_GLOBAL_ALL); }

    void SetUp() override { ASSERT_TRUE(server.isRunning()); }

    std::unique_ptr<NetworkConnection> open(std::shared_ptr<NetworkRequest> request) {
        auto connection = std::make_unique<NetworkConnection>(std::move(request), owner);
        EXPECT_TRUE(connection->open(outcomes.onSuccess(), outcomes.onError()));
        return connection;
    }

    HttpsTestServer server;
    RecordingOwner owner;
    NetworkOutcomes outcomes;
};

TEST_F(NetworkConnectionTest, SuccessRunsOnTheConnectionThreadThenReportsTheEnd) {
    auto connection = open(server.request("/json"));
    ASSERT_TRUE(owner.waitFor(1));
    EXPECT_EQ(owner.finished(), std::vector<NetworkOperation*>{connection.get()});
    connection->close();

    ASSERT_EQ(outcomes.successes().size(), 1u);
    EXPECT_TRUE(outcomes.failures().empty());
    const auto success = outcomes.successes().front();
    EXPECT_NE(success.thread, std::this_thread::get_id());
    EXPECT_EQ(success.statusCode, 200);
    ASSERT_EQ(success.responseType, ResponseBody::JsonResponse) << "a lower-case content-type field is found";
    auto& json = static_cast<JSONResponseBody&>(*success.body).getJsonRepresentation();
    EXPECT_TRUE(json["ok"].asBool());
    EXPECT_EQ(success.date, 784887151);
    EXPECT_EQ(success.duration, 0.0);
}

TEST_F(NetworkConnectionTest, ResponsesReachTheSuccessHandlerWhateverTheirStatus) {
    const struct {
        std::string path;
        long status;
        ResponseBody::ResponseType type;
    } cases[] = {
        {"/status/404", 404, ResponseBody::OtherResponse},
        {"/status/500", 500, ResponseBody::OtherResponse},
        {"/double-content-type", 200, ResponseBody::JsonResponse},  // a repeated field keeps its first value
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        NetworkOutcomes caseOutcomes;
        RecordingOwner caseOwner;
        NetworkConnection connection(server.request(c.path), caseOwner);
        ASSERT_TRUE(connection.open(caseOutcomes.onSuccess(), caseOutcomes.onError()));
        ASSERT_TRUE(caseOwner.waitFor(1));
        connection.close();
        ASSERT_EQ(caseOutcomes.successes().size(), 1u);
        EXPECT_TRUE(caseOutcomes.failures().empty());
        EXPECT_EQ(caseOutcomes.successes().front().statusCode, c.status);
        EXPECT_EQ(caseOutcomes.successes().front().responseType, c.type);
    }
}

// A response keeps the first fields of its header block, up to the cap, however many a server
// sends: a Content-Type behind a thousand fields is not seen, one behind a hundred is.
TEST_F(NetworkConnectionTest, AResponseKeepsTheFirstFieldsUpToTheCap) {
    const struct {
        int fields;
        ResponseBody::ResponseType type;
    } cases[] = {{100, ResponseBody::JsonResponse}, {1000, ResponseBody::OtherResponse}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fields);
        NetworkOutcomes caseOutcomes;
        RecordingOwner caseOwner;
        NetworkConnection connection(server.request("/many-fields?n=" + std::to_string(c.fields)), caseOwner);
        ASSERT_TRUE(connection.open(caseOutcomes.onSuccess(), caseOutcomes.onError()));
        ASSERT_TRUE(caseOwner.waitFor(1));
        connection.close();
        ASSERT_EQ(caseOutcomes.successes().size(), 1u);
        EXPECT_EQ(caseOutcomes.successes().front().responseType, c.type);
        // The Date field comes before them all.
        EXPECT_EQ(caseOutcomes.successes().front().date, 784887151);
    }
}

TEST_F(NetworkConnectionTest, CancelDuringTheTransferReportsOneCanceledError) {
    auto connection = open(server.request("/never"));
    ASSERT_TRUE(server.waitForRequests("GET", "/never", 1));
    connection->cancel();
    ASSERT_TRUE(owner.waitFor(1));
    connection->close();
    EXPECT_TRUE(outcomes.successes().empty());
    ASSERT_EQ(outcomes.failures().size(), 1u);
    expectTransferFailure(outcomes.failures().front().error, "Network connection intentionally canceled",
                          CURLE_ABORTED_BY_CALLBACK);
    EXPECT_NE(outcomes.failures().front().thread, std::this_thread::get_id());
}

TEST_F(NetworkConnectionTest, CloseWhileWorkingStopsTheTransfer) {
    auto connection = open(server.request("/never"));
    ASSERT_TRUE(server.waitForRequests("GET", "/never", 1));
    connection->close();  // returns once the thread has ended
    EXPECT_FALSE(connection->isWorking());
    EXPECT_EQ(owner.finished().size(), 1u);
    ASSERT_EQ(outcomes.failures().size(), 1u);
    expectTransferFailure(outcomes.failures().front().error, "Network connection closed while working",
                          CURLE_ABORTED_BY_CALLBACK);
    EXPECT_TRUE(outcomes.successes().empty());
}

TEST_F(NetworkConnectionTest, AbortCallsNoHandlerButStillReportsTheEnd) {
    auto connection = open(server.request("/never"));
    ASSERT_TRUE(server.waitForRequests("GET", "/never", 1));
    connection->abort();
    ASSERT_TRUE(owner.waitFor(1));
    connection->close();
    EXPECT_TRUE(connection->isAborted());
    EXPECT_TRUE(outcomes.successes().empty());
    EXPECT_TRUE(outcomes.failures().empty());
}

TEST_F(NetworkConnectionTest, UntrustedServerCertificateFailsAndNothingIsDelivered) {
    auto request = server.requestFor(server.untrustedUrl("/echo"));
    auto connection = open(request);
    ASSERT_TRUE(owner.waitFor(1));
    connection->close();
    EXPECT_TRUE(outcomes.successes().empty());
    ASSERT_EQ(outcomes.failures().size(), 1u);
    expectTransferFailure(outcomes.failures().front().error, "Error executing network connection",
                          CURLE_PEER_FAILED_VERIFICATION);

    // The server's output is ordered: once a later request shows up, the refused one would have.
    auto marker = open(server.request("/status/204"));
    ASSERT_TRUE(server.waitForRequests("GET", "/status/204", 1));
    marker->close();
    EXPECT_EQ(server.requestCount("GET", "/echo"), 0) << "no request was sent to the unverified peer";
}

TEST_F(NetworkConnectionTest, UserInformationStaysOutOfLogsAndErrors) {
    test::LogCapture capture;
    std::string url = server.untrustedUrl("/x");
    url.insert(url.find("://") + 3, "reco-user:s3cr3t-pw@");
    auto request = server.requestFor(url);
    auto connection = open(request);
    ASSERT_TRUE(owner.waitFor(1));
    connection->close();
    ASSERT_EQ(outcomes.failures().size(), 1u);
    EXPECT_FALSE(capture.lines().empty());
    for (const std::string& line : capture.lines()) {
        EXPECT_EQ(line.find("s3cr3t-pw"), std::string::npos) << line;
        EXPECT_EQ(line.find("reco-user"), std::string::npos) << line;
    }
    const std::string description = outcomes.failures().front().error.getFormattedDescription();
    EXPECT_EQ(description.find("s3cr3t-pw"), std::string::npos) << description;
}

TEST(UrlUserInfo, RedactsNamePasswordAndBoth) {
    const std::string url = "https://reco-user:s3cr3t@host.example:8443/path?q=reco-user";
    EXPECT_EQ(redactUrlUserInfo("login reco-user:s3cr3t refused; s3cr3t; reco-user", url),
              "login *** refused; ***; ***");
    EXPECT_EQ(redactUrlUserInfo("nothing secret here", url), "nothing secret here");
    EXPECT_EQ(redactUrlUserInfo("user only-name", "ftp://only-name@host.example/"), "user ***");
    EXPECT_EQ(redactUrlUserInfo("no user info", "https://host.example/a@b"), "no user info");
    EXPECT_EQ(redactUrlUserInfo("p@ss", "https://u:p%40ss@host.example"), "p@ss") << "only the text as written";
}

TEST_F(NetworkConnectionTest, OpenWithoutHandlersDoesNothing) {
    NetworkConnection connection(server.request("/json"), owner);
    EXPECT_FALSE(connection.open());
    connection.close();
    EXPECT_TRUE(owner.finished().empty());
}

TEST_F(NetworkConnectionTest, AThreadThatCannotStartReportsOpenFailedAtOnce) {
    NetworkConnection connection(server.request("/json"), owner);
    bool opened = true;
    {
        test::ThreadStartFailure noThreads;
        opened = connection.open(outcomes.onSuccess(), outcomes.onError());
    }
    EXPECT_FALSE(opened);
    ASSERT_EQ(outcomes.failures().size(), 1u) << "reported before open returns";
    const auto failure = outcomes.failures().front();
    EXPECT_EQ(failure.thread, std::this_thread::get_id());
    EXPECT_EQ(failure.error.getCode(), 1001);
    EXPECT_EQ(failure.error.getDomain(), "com.ovrix.network");
    EXPECT_EQ(failure.error.getMessage(), "Unable to open network operation");
    EXPECT_EQ(failure.error.getUnderlyingError(), nullptr);
    connection.close();
    EXPECT_TRUE(owner.finished().empty()) << "an operation that never started never ends";
}

}  // namespace
}  // namespace ovrix::common_code
