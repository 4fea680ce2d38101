#include "common/network/JSONResponseBody.h"
#include "common/network/NetworkManager.h"
#include "tests/support/HttpsTestServer.h"
#include "tests/common/network/support/NetworkOutcomes.h"
#include "tests/common/network/support/ThreadStartFailure.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <json/json.h>

#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace ovrix::common_code {
namespace {

using test::HttpsTestServer;
using test::NetworkOutcomes;

class NetworkManagerTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.isRunning()); }

    std::weak_ptr<NetworkConnection> perform(std::shared_ptr<NetworkRequest> request, const std::string& tag = "") {
        return manager->performNetworkRequest(std::move(request), outcomes.onSuccess(tag), outcomes.onError(tag));
    }

    // The request as the echo route saw it, from a recorded success.
    static Json::Value echoOf(const NetworkOutcomes::Success& success) {
        EXPECT_EQ(success.responseType, ResponseBody::JsonResponse);
        return static_cast<JSONResponseBody&>(*success.body).getJsonRepresentation();
    }

    HttpsTestServer server;
    NetworkOutcomes outcomes;  // outlives the manager: handlers may run during its destruction
    std::unique_ptr<NetworkManager> manager = std::make_unique<NetworkManager>();
};

TEST_F(NetworkManagerTest, AGetOf404EndsWithTheResultThatCarriesTheStatus) {
    std::weak_ptr<NetworkConnection> connection = perform(server.request("/status/404"));
    ASSERT_TRUE(outcomes.waitFor(1));
    manager.reset();
    EXPECT_TRUE(outcomes.failures().empty()) << "an HTTP error status is not a transfer error";
    ASSERT_EQ(outcomes.successes().size(), 1u);
    EXPECT_EQ(outcomes.successes().front().statusCode, 404);
    EXPECT_NE(outcomes.successes().front().thread, std::this_thread::get_id());
    EXPECT_TRUE(connection.expired()) << "the reaper disposed of the finished connection";
}

TEST_F(NetworkManagerTest, PostBodiesArriveByteForByte) {
    std::mt19937 random(42);
    std::vector<unsigned char> jpeg(1000);
    for (unsigned char& byte : jpeg) {
        byte = static_cast<unsigned char>(random() & 0xFF);
    }
    std::string jpegHex;
    for (unsigned char byte : jpeg) {
        static const char* digits = "0123456789abcdef";
        jpegHex += {digits[byte >> 4], digits[byte & 15]};
    }
    auto jpegType = std::make_shared<NetworkRequest::HeaderFields>(
        NetworkRequest::HeaderFields{{"Content-Type", "image/jpeg"}});
    perform(server.request("/echo", NetworkRequest::POST, jpegType,
                           std::make_shared<std::vector<BodyPart>>(std::vector<BodyPart>{BodyPart(jpeg)})),
            "jpeg");
    perform(server.request("/echo", NetworkRequest::POST), "empty");
    ASSERT_TRUE(outcomes.waitFor(2));
    manager.reset();

    ASSERT_EQ(outcomes.successes().size(), 2u);
    for (const auto& success : outcomes.successes()) {
        SCOPED_TRACE(success.tag);
        const Json::Value echo = echoOf(success);
        EXPECT_EQ(echo["method"].asString(), "POST");
        std::string contentType = "(absent)";
        std::string contentLength = "(absent)";
        for (const Json::Value& field : echo["headers"]) {
            if (field[0].asString() == "Content-Type") {
                contentType = field[1].asString();
            } else if (field[0].asString() == "Content-Length") {
                contentLength = field[1].asString();
            }
        }
        if (success.tag == "jpeg") {
            EXPECT_EQ(contentType, "image/jpeg");
            EXPECT_EQ(contentLength, "1000");
            EXPECT_EQ(echo["body_hex"].asString(), jpegHex);
        } else {
            EXPECT_EQ(contentLength, "0");
            EXPECT_EQ(echo["body_hex"].asString(), "");
        }
    }
}

TEST_F(NetworkManagerTest, CancelDuringASlowTransferReportsOnce) {
    std::weak_ptr<NetworkConnection> connection = perform(server.request("/slow?bytes=100000&ms=20"));
    ASSERT_TRUE(server.waitForRequests("GET", "/slow", 1));
    if (auto running = connection.lock()) {
        running->cancel();
    }
    ASSERT_TRUE(outcomes.waitFor(1));
    manager.reset();  // every connection is disposed of: no late second report is possible after this

    EXPECT_TRUE(outcomes.successes().empty());
    ASSERT_EQ(outcomes.failures().size(), 1u);
    const NetworkError error = outcomes.failures().front().error;
    EXPECT_EQ(error.getCode(), 1002);
    EXPECT_EQ(error.getDomain(), "com.ovrix.network");
    EXPECT_EQ(error.getMessage(), "Network connection intentionally canceled");
    ASSERT_NE(error.getUnderlyingError(), nullptr);
    EXPECT_EQ(error.getUnderlyingError()->getCode(), 42);
    EXPECT_EQ(error.getUnderlyingError()->getDomain(), "com.ovrix.network_implementation");
}

TEST_F(NetworkManagerTest, DestroyedWhileThreeTransfersRunItCancelsThemAndReturns) {
    std::vector<std::weak_ptr<NetworkConnection>> connections;
    for (const char* tag : {"a", "b", "c"}) {
        connections.push_back(perform(server.request("/never"), tag));
    }
    ASSERT_TRUE(server.waitForRequests("GET", "/never", 3));
    manager.reset();

    EXPECT_TRUE(outcomes.successes().empty());
    const auto failures = outcomes.failures();
    ASSERT_EQ(failures.size(), 3u);
    for (const auto& failure : failures) {
        SCOPED_TRACE(failure.tag);
        EXPECT_EQ(failure.error.getCode(), 1002);
        EXPECT_EQ(failure.error.getMessage(), "Network connection intentionally canceled");
        ASSERT_NE(failure.error.getUnderlyingError(), nullptr);
        EXPECT_EQ(failure.error.getUnderlyingError()->getCode(), CURLE_ABORTED_BY_CALLBACK);
    }
    for (const auto& connection : connections) {
        EXPECT_TRUE(connection.expired());
    }
}

TEST(NetworkManager, DestroyingAnIdleManagerReturns) {
    auto manager = std::make_unique<NetworkManager>();
    manager.reset();
}

TEST_F(NetworkManagerTest, AConnectionWhoseThreadCannotStartIsReportedAndReleased) {
    std::weak_ptr<NetworkConnection> connection;
    {
        test::ThreadStartFailure noThreads;
        connection = perform(server.request("/json"), "refused");
    }
    ASSERT_EQ(outcomes.failures().size(), 1u) << "reported before performNetworkRequest returns";
    EXPECT_EQ(outcomes.failures().front().error.getCode(), 1001);
    EXPECT_EQ(outcomes.failures().front().thread, std::this_thread::get_id());
    EXPECT_TRUE(connection.expired()) << "the manager holds no connection that never started";
    manager.reset();  // must not wait for it
    EXPECT_EQ(outcomes.order().size(), 1u);
}

TEST_F(NetworkManagerTest, SessionsServeRequestsUntilClosed) {
    std::shared_ptr<NetworkSession> session = manager->openNetworkSession();
    ASSERT_NE(session, nullptr);
    session->load(
        server.request("/json"),
        [this](NetworkSession*, const HTTPResponse& response) { outcomes.recordSuccess(response, "session"); },
        outcomes.onError("session"));
    ASSERT_TRUE(outcomes.waitFor(1));
    manager->closeNetworkSession(session);
    EXPECT_FALSE(session->isWorking());
    manager->closeNetworkSession(session);  // a second close changes nothing
    manager->closeNetworkSession(nullptr);
    ASSERT_EQ(outcomes.successes().size(), 1u);
    EXPECT_EQ(outcomes.successes().front().statusCode, 200);
}

TEST_F(NetworkManagerTest, SessionsLeftOpenAreClosedWithTheManager) {
    std::shared_ptr<NetworkSession> session = manager->openNetworkSession();
    session->load(server.request("/never"), nullptr, outcomes.onError("left open"));
    ASSERT_TRUE(server.waitForRequests("GET", "/never", 1));
    manager.reset();
    EXPECT_FALSE(session->isWorking());
    EXPECT_TRUE(outcomes.order().empty()) << "a closed session calls no handler for the stopped transfer";
}

TEST_F(NetworkManagerTest, SessionsAreOpenedAndClosedFromSeveralThreadsAtOnce) {
    constexpr int kThreads = 4;
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([this, i] {
            const std::string tag = "thread " + std::to_string(i);
            std::shared_ptr<NetworkSession> session = manager->openNetworkSession();
            session->load(
                server.request("/status/204"),
                [this, tag](NetworkSession*, const HTTPResponse& response) { outcomes.recordSuccess(response, tag); },
                outcomes.onError(tag));
            std::shared_ptr<NetworkSession> spare = manager->openNetworkSession();
            manager->closeNetworkSession(spare);
            ASSERT_TRUE(outcomes.waitFor(kThreads));  // every session stays open until all have answered
            manager->closeNetworkSession(session);
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(outcomes.successes().size(), static_cast<size_t>(kThreads));
    EXPECT_TRUE(outcomes.failures().empty());
}

TEST_F(NetworkManagerTest, ASessionClosedFromItsOwnHandlerLivesUntilTheHandlerHasReturned) {
    // The handler's owner holds the only reference besides the manager's and lets it go inside
    // the handler, as an owner destroyed from inside its own handler does.
    auto owner = std::make_shared<std::shared_ptr<NetworkSession>>(manager->openNetworkSession());
    std::weak_ptr<NetworkSession> watched = *owner;
    (*owner)->load(
        server.request("/json"),
        [this, owner](NetworkSession* from, const HTTPResponse& response) {
            manager->closeNetworkSession(std::move(*owner));
            owner->reset();
            from->load(
                server.request("/status/204"),
                [this](NetworkSession*, const HTTPResponse& late) { outcomes.recordSuccess(late, "after close"); },
                outcomes.onError("after close"));
            outcomes.recordSuccess(response, "closing");
        },
        outcomes.onError("closing"));
    ASSERT_TRUE(outcomes.waitFor(1));
    manager.reset();  // the reaper has released the session by the time it is gone
    EXPECT_TRUE(watched.expired());
    EXPECT_EQ(outcomes.order(), std::vector<std::string>{"closing"}) << "a closed session runs nothing more";
}

TEST(NetworkManager, TheUrlStorageStartsWithTheEuropeRegion) {
    NetworkManager manager;
    EXPECT_EQ(manager.getURLStorage().getCloudRecognitionBaseURL(),
              NetworkURLStorage::CLOUD_RECOGNITION_SERVER_REGION_URL_EUROPE);
    manager.getURLStorage().setCloudRecognitionBaseURL("https://reco.example.com");
    EXPECT_EQ(manager.getURLStorage().getCloudRecognitionBaseURL(), "https://reco.example.com");
}

}  // namespace
}  // namespace ovrix::common_code
