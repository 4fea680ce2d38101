#include "common/network/NetworkSession.h"
#include "tests/support/HttpsTestServer.h"
#include "tests/common/network/support/NetworkOutcomes.h"
#include "tests/common/network/support/ThreadStartFailure.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace ovrix::common_code {
namespace {

using test::HttpsTestServer;
using test::NetworkOutcomes;
using test::RecordingOwner;

class NetworkSessionTest : public testing::Test {
protected:
    static void SetUpTestSuite() { curl_global_init(CURL_GLOBAL_ALL); }

    void SetUp() override { ASSERT_TRUE(server.isRunning()); }

    void load(const std::shared_ptr<NetworkRequest>& request, const std::string& tag) {
        session.load(
            request,
            [this, tag](NetworkSession* from, const HTTPResponse& response) {
                EXPECT_EQ(from, &session);
                outcomes.recordSuccess(response, tag);
            },
            outcomes.onError(tag));
    }

    HttpsTestServer server;
    RecordingOwner owner;
    NetworkOutcomes outcomes;
    NetworkSession session{owner};
};

TEST_F(NetworkSessionTest, ServesQueuedRequestsInOrderOnItsOneThread) {
    ASSERT_TRUE(session.open());
    const std::vector<std::string> paths = {"/status/200", "/json", "/status/404", "/echo", "/status/204"};
    for (const std::string& path : paths) {
        load(server.request(path), path);
    }
    ASSERT_TRUE(outcomes.waitFor(paths.size()));
    session.close();

    EXPECT_EQ(outcomes.order(), paths);
    const auto successes = outcomes.successes();
    ASSERT_EQ(successes.size(), paths.size());
    for (const auto& success : successes) {
        SCOPED_TRACE(success.tag);
        EXPECT_EQ(success.thread, successes.front().thread) << "one thread serves every request";
        EXPECT_NE(success.thread, std::this_thread::get_id());
        EXPECT_GT(success.duration, 0.0) << "a session reports how long each transfer took";
    }
    EXPECT_EQ(successes[1].responseType, ResponseBody::JsonResponse);
    EXPECT_EQ(successes[2].statusCode, 404);
    EXPECT_TRUE(owner.finished().empty()) << "a session never reports an end to its owner";
}

TEST_F(NetworkSessionTest, AFailingRequestCallsOnlyItsErrorHandlerAndTheNextOneRuns) {
    auto untrusted = server.requestFor(server.untrustedUrl("/json"));
    load(untrusted, "refused");
    load(server.request("/json"), "served");
    ASSERT_TRUE(session.open());
    ASSERT_TRUE(outcomes.waitFor(2));
    session.close();

    EXPECT_EQ(outcomes.order(), (std::vector<std::string>{"refused", "served"}));
    ASSERT_EQ(outcomes.failures().size(), 1u);
    const NetworkError error = outcomes.failures().front().error;
    EXPECT_EQ(error.getCode(), 1002);
    EXPECT_EQ(error.getMessage(), "Error executing network session request");
    ASSERT_NE(error.getUnderlyingError(), nullptr);
    EXPECT_EQ(error.getUnderlyingError()->getCode(), CURLE_PEER_FAILED_VERIFICATION);
    EXPECT_EQ(error.getUnderlyingError()->getDomain(), "com.ovrix.network_implementation");
    ASSERT_EQ(outcomes.successes().size(), 1u);
    EXPECT_EQ(outcomes.successes().front().responseType, ResponseBody::JsonResponse)
        << "the trust store of one request does not leak into the next";
}

TEST_F(NetworkSessionTest, APausedSessionDropsItsRequestsWithoutHandlers) {
    // Loaded before the thread starts, so both are in its first batch.
    load(server.request("/never"), "running");
    load(server.request("/json"), "queued");
    ASSERT_TRUE(session.open());
    ASSERT_TRUE(server.waitForRequests("GET", "/never", 1));
    session.pause();
    EXPECT_TRUE(session.isPaused());
    session.close();  // returns once the batch is consumed and the thread has ended

    EXPECT_TRUE(outcomes.order().empty());
    auto marker = std::make_unique<NetworkSession>(owner);
    ASSERT_TRUE(marker->open());
    marker->load(server.request("/status/204"), nullptr, nullptr);
    ASSERT_TRUE(server.waitForRequests("GET", "/status/204", 1));
    marker->close();
    EXPECT_EQ(server.requestCount("GET", "/json"), 0) << "a paused session sends nothing";
}

TEST_F(NetworkSessionTest, AfterResumeNewRequestsRunAgain) {
    ASSERT_TRUE(session.open());
    session.pause();
    session.resume();
    EXPECT_FALSE(session.isPaused());
    load(server.request("/json"), "after resume");
    ASSERT_TRUE(outcomes.waitFor(1));
    session.close();
    ASSERT_EQ(outcomes.successes().size(), 1u);
    EXPECT_EQ(outcomes.successes().front().statusCode, 200);
}

TEST_F(NetworkSessionTest, RequestsLoadedFromAHandlerRunInTheNextBatch) {
    ASSERT_TRUE(session.open());
    session.load(
        server.request("/status/200"),
        [this](NetworkSession* from, const HTTPResponse& response) {
            outcomes.recordSuccess(response, "first");
            from->load(server.request("/status/404"),
                       [this](NetworkSession*, const HTTPResponse& second) { outcomes.recordSuccess(second, "second"); },
                       nullptr);
        },
        nullptr);
    ASSERT_TRUE(outcomes.waitFor(2));
    session.close();
    EXPECT_EQ(outcomes.order(), (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(outcomes.successes()[1].statusCode, 404);
}

TEST_F(NetworkSessionTest, CloseStopsARunningTransferAndEndsTheThread) {
    ASSERT_TRUE(session.open());
    load(server.request("/never"), "never");
    ASSERT_TRUE(server.waitForRequests("GET", "/never", 1));
    session.close();
    EXPECT_FALSE(session.isWorking());
    EXPECT_TRUE(outcomes.order().empty()) << "a closed session calls no handler for the stopped transfer";

    load(server.request("/json"), "after close");  // never runs
    session.close();                                // a second close is harmless
    EXPECT_TRUE(outcomes.order().empty());
}

TEST_F(NetworkSessionTest, ClosingAnIdleOrNeverOpenedSessionReturns) {
    ASSERT_TRUE(session.open());
    session.close();
    NetworkSession neverOpened(owner);
    neverOpened.close();
    EXPECT_TRUE(owner.finished().empty());
}

TEST_F(NetworkSessionTest, ASessionWhoseThreadCannotStartReportsOpenFailedOnLoad) {
    bool opened = true;
    {
        test::ThreadStartFailure noThreads;
        opened = session.open();
    }
    EXPECT_FALSE(opened);
    load(server.request("/json"), "refused");
    ASSERT_EQ(outcomes.failures().size(), 1u) << "reported at once, on the loading thread";
    const auto failure = outcomes.failures().front();
    EXPECT_EQ(failure.thread, std::this_thread::get_id());
    EXPECT_EQ(failure.error.getCode(), 1001);
    EXPECT_EQ(failure.error.getMessage(), "Unable to open network operation");
    session.close();
}

}  // namespace
}  // namespace ovrix::common_code
