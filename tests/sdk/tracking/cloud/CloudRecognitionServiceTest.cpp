/*
 * Tests a cloud recognition service against a scripted local HTTPS server. It covers the
 * initialization and recognition requests it sends, how each server reply becomes a completion,
 * response handler or observer call, and failures when no reply arrives. It also covers time
 * limits, target image downloads and keeping the client token out of messages and logs. Each test
 * scripts a reply per path, builds the service through the fixture, triggers load or recognition,
 * and waits on the recorded answers. It then polls the server and inspects the requests it
 * captured. Answers accumulate across the cases of a loop, so a running count both waits for and
 * indexes the current case's answer.
 */
#include "sdk/tracking/cloud/CloudRecognitionServiceInternal.h"

#include "sdk/runtime/platform/PlatformMetadataModule.h"
#include "sdk/runtime/sdk_object/OvrixUniversalSDKInternal.h"
#include "tests/sdk/support/FrameSource.h"
#include "tests/sdk/tracking/support/CloudServiceFixture.h"
#include "tests/sdk/tracking/support/JpegFrameHeader.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScriptedHttpsServer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace ovrix::universal_sdk {
namespace {

using ovrix::test::FrameSource;
using ovrix::test::ScriptedHttpsServer;
using test::CloudAnswer;
using test::RecordingCloudObserver;

// The network layer's message: a recognition failure uses it alone, and an initialization failure
// appends it after its own prefix.
const std::string kNetworkFailure = "Error executing network session request";

class CloudRecognitionServiceTest : public test::CloudServiceFixture {
protected:
    // Builds the exact JSON expected in the X-SDK-VERSION header from the platform's OS name and
    // version and the SDK version string, with keys in the fixed order device, os, sdk.
    std::string expectedDescription() {
        ovrix::sdk::PlatformMetadataModule& metadata = *host.component().getPlatformMetadataModule();
        return R"({"device":{"os":{"name":")" + metadata.getOSName() + R"(","version":")" + metadata.getOSVersion() +
               R"("}},"sdk":{"extension":"native","type":"universal","version":")" +
               OvrixUniversalSDKInternal::getVersionNumber().toString() + R"("}})";
    }
};

// A 204 reply completes the load successfully off the test thread, and the request is a bare POST:
// zero Content-Length, no Content-Type, no Expect header and an empty body. The test expects the
// header lookup to return "(absent)" for a header that was not sent.
TEST_F(CloudRecognitionServiceTest, InitializationIsAnEmptyPostWithTheTokenAndTheSdkDescription) {
    server.answer(kInitializationPath, {204, "", ""});
    makeService().load(answers.loadCompletion("load"));
    ASSERT_TRUE(answers.waitFor(1));
    const CloudAnswer answer = answers.answers()[0];
    EXPECT_TRUE(answer.success);
    EXPECT_FALSE(answer.hasError);
    EXPECT_NE(answer.thread, std::this_thread::get_id()) << "replies are handled on the session's thread";
    EXPECT_TRUE(service->isLoaded());
    EXPECT_TRUE(service->isInitialized());

    server.poll();  // the server reports a request before it answers it
    ASSERT_EQ(server.requests().size(), 1u);
    const ScriptedHttpsServer::Request& sent = server.requests()[0];
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.target, kInitializationPath + "?response=v2");
    EXPECT_EQ(sent.header("Content-Length"), "0");
    EXPECT_EQ(sent.header("Content-Type"), "(absent)");
    EXPECT_EQ(sent.header("Expect"), "(absent)");
    EXPECT_EQ(sent.header("X-Token"), kToken);
    EXPECT_EQ(sent.header("X-SDK-VERSION"), expectedDescription());
    EXPECT_TRUE(sent.body.empty());
}

// Each frame is scaled to width 640 with its aspect ratio kept and sent as the body of a POST
// whose Content-Length matches the body.
TEST_F(CloudRecognitionServiceTest, RecognitionSendsTheFrameAsA640WideJpeg) {
    struct Case {
        int width;
        int height;
        int jpegHeight;
    };
    // Height scales by 640 / width: 640 x 480 stays 480 high, while 1280 x 720 gives 720 * 640 /
    // 1280 = 360.
    const Case cases[] = {{640, 480, 480}, {1280, 720, 360}};
    // A 204 recognition reply means "answered, nothing recognized", so every field of the answer
    // keeps its default.
    server.answer(kRecognitionPath, {204, "", ""});
    makeService();
    ASSERT_TRUE(host.start().success);
    // Shared by recognizeOnce, waitForRequests and the request index, so the second case reads the
    // second captured request.
    size_t count = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        FrameSource frames(c.width, c.height);
        const CloudAnswer answer = recognizeOnce(++count, frames);
        EXPECT_TRUE(answer.hasResponse);
        EXPECT_FALSE(answer.recognized);
        EXPECT_EQ(answer.name, "");
        EXPECT_EQ(answer.rating, 0);
        EXPECT_EQ(answer.physicalHeight, 0);
        EXPECT_FALSE(answer.hasError);

        ASSERT_TRUE(server.waitForRequests(count));
        const ScriptedHttpsServer::Request& sent = server.requests()[count - 1];
        EXPECT_EQ(sent.method, "POST");
        EXPECT_EQ(sent.target, kRecognitionPath + "?response=v2");
        EXPECT_EQ(sent.header("Content-Type"), "image/jpeg");
        EXPECT_EQ(sent.header("X-Token"), kToken);
        EXPECT_EQ(sent.header("X-SDK-VERSION"), expectedDescription());
        EXPECT_EQ(sent.header("Content-Length"), std::to_string(sent.body.size()));
        // Reads the JPEG's frame header from the raw body, giving width, height and component
        // count without decoding the image.
        const test::JpegFrameHeader jpeg = test::jpegFrameHeaderOf(sent.body);
        EXPECT_EQ(jpeg.width, 640);
        EXPECT_EQ(jpeg.height, c.jpegHeight);
        EXPECT_EQ(jpeg.components, 1) << "a grey frame gives a grey JPEG";
    }
}

// Only 200 and 204 count as loaded; 205 and 302 fail with the status in the message. A 400 body is
// read by its Content-Type: a JSON object gives the refusal text plus its causes, a JSON array
// gives the invalid-JSON text, text gives the body verbatim, and anything else gives the
// unknown-response text. Every failure carries code 1001 and no underlying error.
TEST_F(CloudRecognitionServiceTest, InitializationRepliesReachTheCompletionAndLateObservers) {
    // The client token appears masked as '***', never in clear.
    const std::string refused = "CloudTracker could not initialize target collection 'C' with client token '***'.";
    struct Case {
        const char* name;
        ScriptedHttpsServer::Reply reply;
        bool success;
        std::string message;
    };
    const Case cases[] = {
        {"200", {200, "application/json", "{}"}, true, ""},
        {"204", {204, "", ""}, true, ""},
        {"205", {205, "", ""}, false,
         "Unable to load target collection with id 'C'. The server responded with code '205'."},
        {"302", {302, "", ""}, false,
         "Unable to load target collection with id 'C'. The server responded with code '302'."},
        {"400 object", {400, "application/json", R"({"cause":[1,{"item":"x"}]})"}, false,
         refused + "  --  Underlaying error: 0 - . Causes:  -- cause 1 - x: no value -- See  for more information."},
        {"400 array", {400, "application/json", "[]"}, false,
         "CloudTracker target collection initialization received invalid JSON response. Please contact Ovrix "
         "support for more information."},
        {"400 text", {400, "text/html", "<p>gone</p>"}, false, "<p>gone</p>"},
        {"400 jpeg", {400, "image/jpeg", "\xFF\xD8"}, false,
         "Received unknown server response while initializing the target collection"},
    };
    size_t count = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case scripts a new reply and builds a fresh service, so no load state carries over
        // from the previous case.
        server.answer(kInitializationPath, c.reply);
        makeService().load(answers.loadCompletion(c.name));
        ASSERT_TRUE(answers.waitFor(++count));
        const CloudAnswer answer = answers.answers()[count - 1];
        EXPECT_EQ(answer.success, c.success);
        EXPECT_EQ(service->isLoaded(), c.success);
        // Added only after the completion has run, this observer is still expected to see the
        // outcome: one initialized call on success, or exactly the completion's message on
        // failure.
        RecordingCloudObserver late;
        service->addObserver(late);
        if (c.success) {
            EXPECT_FALSE(answer.hasError);
            EXPECT_EQ(late.initialized(), 1);
            EXPECT_TRUE(late.failures().empty());
        } else {
            EXPECT_EQ(answer.error.code, 1001);
            EXPECT_EQ(answer.error.domain, "com.ovrix.cloud_recognition_service");
            EXPECT_EQ(answer.error.message, c.message);
            EXPECT_FALSE(answer.error.hasUnderlying);
            EXPECT_EQ(late.initialized(), 0);
            EXPECT_EQ(late.failures(), std::vector<std::string>{c.message});
        }
        // Removed before the local observer is destroyed at the end of the iteration.
        service->removeObserver(late);
    }
}

// Three bases where no HTTP reply can arrive: a closed port, a host whose certificate does not
// match, and plain http against the TLS server. Each must yield the network prefix plus the
// network message, with the network domain as the underlying error, and late observers get the
// same message.
TEST_F(CloudRecognitionServiceTest, AnInitializationWithoutAReplyIsANetworkFailure) {
    std::string plain = server.url("");
    // Swaps the five-letter scheme "https" for "http", so the same host and port are tried without
    // TLS.
    plain.replace(0, 5, "http");
    const std::pair<const char*, std::string> bases[] = {
        {"refused port", "https://127.0.0.1:1"},
        {"certificate of another host", server.otherHostUrl("")},
        {"not https", plain},
    };
    size_t count = 0;
    for (const auto& [name, base] : bases) {
        SCOPED_TRACE(name);
        // Group id "G" with the given base, so only the base differs between cases.
        makeService("G", base).load(answers.loadCompletion(name));
        ASSERT_TRUE(answers.waitFor(++count));
        const CloudAnswer answer = answers.answers()[count - 1];
        EXPECT_FALSE(answer.success);
        EXPECT_EQ(answer.error.code, 1001);
        EXPECT_EQ(answer.error.domain, "com.ovrix.cloud_recognition_service");
        EXPECT_EQ(answer.error.message, "Network connection could not be established. " + kNetworkFailure);
        EXPECT_EQ(answer.error.underlyingDomain, "com.ovrix.network");
        EXPECT_EQ(answer.error.underlyingMessage, kNetworkFailure);
        RecordingCloudObserver late;
        service->addObserver(late);
        EXPECT_EQ(late.failures(), std::vector<std::string>{answer.error.message});
        service->removeObserver(late);
    }
    // After all three cases the server has recorded nothing, including from the plain-http
    // attempt.
    server.poll();
    EXPECT_TRUE(server.requests().empty()) << "the other host's port answers nothing once its certificate is refused";
}

// With an empty group id, load, single recognition and continuous recognition each report the same
// 1001 error synchronously on the calling thread, before returning. The service is then neither
// loaded nor running continuous recognition.
TEST_F(CloudRecognitionServiceTest, WithoutAGroupIdTheCallerIsToldAtOnceAndNothingIsSent) {
    makeService("");
    service->load(answers.loadCompletion("load"));
    service->recognize(answers.responseHandler("recognize"));
    service->startContinuousRecognitionWithInterval(std::chrono::milliseconds(50), answers.interruptionHandler(),
                                                    answers.responseHandler("continuous"));
    const auto told = answers.answers();
    ASSERT_EQ(told.size(), 3u) << "each call answers before it returns";
    for (const CloudAnswer& answer : told) {
        SCOPED_TRACE(answer.tag);
        EXPECT_EQ(answer.thread, std::this_thread::get_id());
        EXPECT_FALSE(answer.success);
        EXPECT_FALSE(answer.hasResponse);
        EXPECT_EQ(answer.error.code, 1001);
        EXPECT_EQ(answer.error.domain, "com.ovrix.cloud_recognition_service");
        EXPECT_EQ(answer.error.message, "The GroudID is missing and the request can't be performed");
    }
    EXPECT_FALSE(service->isLoaded());
    EXPECT_FALSE(service->isContinuousRecognitionRunning());
    service->load(nullptr);  // an empty completion is allowed

    // A frame does not send anything either; a request of a service with a group id then is
    // the first the server sees.
    ASSERT_TRUE(host.start().success);
    // Pushes a frame while only the service without a group id exists; the server must still
    // record nothing from it.
    host.pushFrame(camera.frame(1));
    server.answer(kInitializationPath, {204, "", ""});
    // Built directly rather than through makeService, so it must be given the test server's CA
    // file for its TLS connection to succeed.
    CloudRecognitionServiceInternal other(host.sdk(), kToken, "G", "C", server.url(""), nullptr);
    other.setTrustedCertificatesFile(server.caFile());
    other.load(answers.loadCompletion("other"));
    // Four answers: the three immediate errors plus this load's completion.
    ASSERT_TRUE(answers.waitFor(4));
    server.poll();
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].path(), kInitializationPath);
}

// Expected answer for a reply that is answered but matches nothing: a response is present and
// every other field keeps its default.
CloudAnswer answerNotRecognized() {
    CloudAnswer expected;
    expected.hasResponse = true;
    return expected;
}

// Expected answer for a server-side failure: code 1001 in the service's domain, wrapping the HTTP
// status as the underlying code in the server's domain.
CloudAnswer answerFailure(const std::string& message, int code, const std::string& underlyingMessage) {
    CloudAnswer expected;
    expected.hasError = true;
    expected.error.code = 1001;
    expected.error.domain = "com.ovrix.cloud_recognition_service";
    expected.error.message = message;
    expected.error.underlyingCode = code;
    expected.error.underlyingDomain = "com.ovrix.cloud_recognition_server";
    expected.error.underlyingMessage = underlyingMessage;
    return expected;
}

// Covers one reply shape per case: a match among several targets, server errors, an unexpected 201
// and an empty target list. Each answer field is compared, and the target image download is
// checked for the single case that yields a match.
TEST_F(CloudRecognitionServiceTest, RecognitionRepliesReachTheResponseHandlerAndTheObservers) {
    const std::string unparsableMessage =
        "Received server response is not parsable. Please contact Ovrix support for more information.";
    // The expected winner: its rating arrives as the string "7" but the test expects the integer
    // 7, and with no physical height the test expects -1.
    const std::string chosen = R"({"metadata":{"a":1},"name":"second","rating":"7","score":0.9,"url":")" +
                               server.url("/img/2") + R"("})";
    // Scores 0.5, 0.9, 0.9: the test expects "second", the earlier of the two equal best scores,
    // and no request for the other two URLs.
    const std::string answer3 = R"({"targets":[{"score":0.5,"name":"first","url":")" + server.url("/img/1") +
                                R"("},)" + chosen + R"(,{"score":0.9,"name":"third","url":")" + server.url("/img/3") +
                                R"("}]})";
    // Contains a zero byte, so the length is given explicitly; otherwise the string would stop at
    // that byte and the byte-for-byte image check would be weaker.
    const std::string image("\x89PNG\0\x01", 6);
    CloudAnswer recognized;
    recognized.hasResponse = true;
    recognized.recognized = true;
    recognized.name = "second";
    recognized.rating = 7;
    recognized.physicalHeight = -1;
    // Metadata is expected as compact JSON followed by a newline.
    recognized.metadata = "{\"a\":1}\n";
    struct Case {
        const char* name;
        ScriptedHttpsServer::Reply reply;
        CloudAnswer expected;
        // The downloaded image the observers get; empty for none.
        std::string image;
    };
    const Case cases[] = {
        {"204", {204, "", ""}, answerNotRecognized(), ""},
        {"scores 0.5, 0.9, 0.9", {200, "application/json", answer3}, recognized, image},
        {"500 object", {500, "application/json", R"({"status":"down"})"},
         answerFailure("Internal cloud recognition server error occured", 500, R"({"status":"down"})"), ""},
        {"500 array", {500, "application/json", "[]"}, answerFailure(unparsableMessage, 500, ""), ""},
        {"500 text", {500, "text/html", "down"}, answerFailure(unparsableMessage, 500, ""), ""},
        {"201", {201, "application/json", "{}"}, answerFailure(unparsableMessage, 201, ""), ""},
        {"empty targets", {200, "application/json", R"({"targets":[]})"}, answerNotRecognized(), ""},
    };
    // Only the winner's image URL is scripted, and the end of the test checks that it alone was
    // fetched.
    server.answer("/img/2", {200, "application/octet-stream", image});
    makeService().addObserver(observer);
    ASSERT_TRUE(host.start().success);
    size_t count = 0;
    size_t images = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.answer(kRecognitionPath, c.reply);
        const CloudAnswer answer = recognizeOnce(++count, camera);
        const CloudAnswer& expected = c.expected;
        EXPECT_EQ(answer.hasResponse, expected.hasResponse);
        EXPECT_EQ(answer.recognized, expected.recognized);
        EXPECT_EQ(answer.name, expected.name);
        EXPECT_EQ(answer.rating, expected.rating);
        EXPECT_EQ(answer.physicalHeight, expected.physicalHeight);
        EXPECT_EQ(answer.metadata, expected.metadata);
        EXPECT_EQ(answer.experience, "");
        EXPECT_EQ(answer.hasError, expected.hasError);
        EXPECT_EQ(answer.error.code, expected.error.code);
        EXPECT_EQ(answer.error.domain, expected.error.domain);
        EXPECT_EQ(answer.error.message, expected.error.message);
        EXPECT_EQ(answer.error.underlyingCode, expected.error.underlyingCode);
        EXPECT_EQ(answer.error.underlyingDomain, expected.error.underlyingDomain);
        EXPECT_EQ(answer.error.underlyingMessage, expected.error.underlyingMessage);
        if (!c.image.empty()) {
            ++images;
            // The download runs after the answer is delivered, so the test waits for the observer
            // rather than reading it at once.
            ASSERT_TRUE(observer.waitForReceived(images));
            const RecordingCloudObserver::Received data = observer.received()[images - 1];
            EXPECT_EQ(data.name, "second");
            EXPECT_EQ(data.physicalHeight, -1);
            EXPECT_EQ(data.image, c.image);
            // The observer gets the whole chosen target re-serialized, with the score printed at
            // full double precision (0.9 becomes 0.90000000000000002) and a trailing newline.
            EXPECT_EQ(data.metaInformation,
                      R"({"metadata":{"a":1},"name":"second","rating":"7","score":0.90000000000000002,"url":")" +
                          server.url("/img/2") + "\"}\n");
            EXPECT_EQ(service->isLoaded(), true) << "a received target counts as loaded";
        }
    }
    // Across all seven cases exactly one target image reaches the observers.
    EXPECT_EQ(observer.received().size(), 1u);
    server.poll();
    EXPECT_EQ(server.requestsFor("/img/1").size() + server.requestsFor("/img/3").size(), 0u);
    ASSERT_EQ(server.requestsFor("/img/2").size(), 1u);
    const ScriptedHttpsServer::Request download = server.requestsFor("/img/2")[0];
    EXPECT_EQ(download.method, "GET");
    EXPECT_EQ(download.header("X-Token"), kToken) << "the server's own host and port get the token";
    service->removeObserver(observer);
}

// Sets request time limits so that a stalled reply and a trickled reply end as a network failure
// rather than hanging. After each failure a scripted 204 must still be answered normally, showing
// that the session is still usable.
TEST_F(CloudRecognitionServiceTest, StalledAndTrickledRepliesFailWithinTheLimitsAndTheSessionGoesOn) {
    makeService().setRequestTimeLimits(std::chrono::seconds(2), std::chrono::seconds(1));
    ASSERT_TRUE(host.start().success);
    size_t count = 0;
    for (const char* mode : {"stall", "trickle"}) {
        SCOPED_TRACE(mode);
        if (std::string(mode) == "stall") {
            server.stall(kRecognitionPath);
        } else {
            server.trickle(kRecognitionPath);
        }
        const CloudAnswer failed = recognizeOnce(++count, camera);
        EXPECT_FALSE(failed.hasResponse);
        EXPECT_EQ(failed.error.code, 1001);
        EXPECT_EQ(failed.error.message, kNetworkFailure);
        EXPECT_EQ(failed.error.underlyingDomain, "com.ovrix.network");

        // Scripting a normal reply replaces the stall or trickle on this path for the next
        // request.
        server.answer(kRecognitionPath, {204, "", ""});
        const CloudAnswer next = recognizeOnce(++count, camera);
        EXPECT_TRUE(next.hasResponse) << "the session serves the next request";
        EXPECT_FALSE(next.hasError);
    }
}

// The token is sent only to the server's own host and port, while the SDK description header still
// goes with every download.
TEST_F(CloudRecognitionServiceTest, ADownloadFromAnotherPortGetsNoToken) {
    // secondUrl points at another port of the same test server, so the target is on a different
    // origin.
    const std::string target = R"({"targets":[{"name":"elsewhere","url":")" + server.secondUrl("/img/other") +
                               R"("}]})";
    server.answer(kRecognitionPath, {200, "application/json", target});
    server.answer("/img/other", {200, "application/octet-stream", "IMG"});
    makeService();
    ASSERT_TRUE(host.start().success);
    const CloudAnswer answer = recognizeOnce(1, camera);
    EXPECT_TRUE(answer.recognized);
    EXPECT_EQ(answer.name, "elsewhere");
    server.poll();
    ASSERT_EQ(server.requestsFor("/img/other").size(), 1u);
    EXPECT_EQ(server.requestsFor("/img/other")[0].header("X-Token"), "(absent)");
    EXPECT_EQ(server.requestsFor("/img/other")[0].header("X-SDK-VERSION"), expectedDescription());
}

// A server that answers the download with another recognition answer must not lead the service
// from download to download.
TEST_F(CloudRecognitionServiceTest, ADownloadAnsweredWithJsonFailsOnceAndAsksNoMore) {
    // The download URL answers with the same recognition JSON that names itself, which must give
    // one unparsable-response failure with underlying code 200, not a chain of downloads.
    const std::string loop = R"({"targets":[{"name":"loop","url":")" + server.url("/img/loop") + R"("}]})";
    server.answer(kRecognitionPath, {200, "application/json", loop});
    server.answer("/img/loop", {200, "application/json", loop});
    makeService().addObserver(observer);
    ASSERT_TRUE(host.start().success);
    const CloudAnswer failed = recognizeOnce(1, camera);
    EXPECT_FALSE(failed.hasResponse);
    EXPECT_EQ(failed.error.code, 1001);
    EXPECT_EQ(failed.error.message,
              "Received server response is not parsable. Please contact Ovrix support for more information.");
    EXPECT_EQ(failed.error.underlyingCode, 200);

    // Requests go out on the main session one after the other: once the next recognition is
    // answered, a further download would have been sent.
    server.answer(kRecognitionPath, {204, "", ""});
    EXPECT_TRUE(recognizeOnce(2, camera).hasResponse);
    server.poll();
    // Exactly one download was made, and no image reached the observers.
    EXPECT_EQ(server.requestsFor("/img/loop").size(), 1u);
    EXPECT_EQ(answers.answers().size(), 2u) << "one answer per recognition";
    EXPECT_TRUE(observer.received().empty());
    service->removeObserver(observer);
}

// Scripted replies carry a token-like string in their bodies. The test checks that no completion
// message, underlying message or captured log line contains kToken, and that at least one line was
// logged.
TEST_F(CloudRecognitionServiceTest, TheClientTokenReachesNoLogLineAndNoMessage) {
    ovrix::test::LogCapture log;
    server.answer(kInitializationPath, {401, "application/json", R"({"reason":"tok-123 is not known"})"});
    server.answer(kRecognitionPath, {500, "application/json", R"({"token":"tok-123"})"});
    // Started first: starting applies the logging settings, which no thread may log meanwhile.
    ASSERT_TRUE(host.start().success);
    makeService().load(answers.loadCompletion("load"));
    // Count 2 because the load's completion is already the first recorded answer.
    recognizeOnce(2, camera);
    for (const CloudAnswer& answer : answers.answers()) {
        EXPECT_EQ(answer.error.message.find(kToken), std::string::npos) << answer.error.message;
        EXPECT_EQ(answer.error.underlyingMessage.find(kToken), std::string::npos)
            << answer.error.underlyingMessage;
    }
    ASSERT_FALSE(log.lines().empty()) << "errors log themselves";
    for (const std::string& line : log.lines()) {
        EXPECT_EQ(line.find(kToken), std::string::npos) << line;
    }
}

}  // namespace
}  // namespace ovrix::universal_sdk
