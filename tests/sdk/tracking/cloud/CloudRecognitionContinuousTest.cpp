#include "sdk/tracking/cloud/CloudRecognitionServiceInternal.h"

#include "common/camera/CameraType.h"
#include "sdk/runtime/services/ServiceIdentifier.h"
#include "sdk/runtime/services/ServiceManager.h"
#include "tests/sdk/support/FrameSource.h"
#include "tests/sdk/tracking/support/CloudServiceFixture.h"
#include "tests/sdk/tracking/support/JpegFrameHeader.h"
#include "tests/support/RunOnOwnThread.h"
#include "tests/support/ScriptedHttpsServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace ovrix::universal_sdk {
namespace {

using ovrix::sdk::CameraType;
using ovrix::test::FrameSource;
using ovrix::test::ScriptedHttpsServer;
using test::CloudAnswer;
using test::RecordingCloudObserver;

constexpr std::chrono::milliseconds kContinuousInterval{50};

class CloudRecognitionContinuousTest : public test::CloudServiceFixture {
protected:
    void SetUp() override {
        CloudServiceFixture::SetUp();
        makeService();
        ASSERT_TRUE(host.start().success);
    }

    void startContinuous(ovrix::sdk::CloudRecognitionService::InterruptionHandler interruption = {}) {
        service->startContinuousRecognitionWithInterval(
            kContinuousInterval, interruption ? std::move(interruption) : answers.interruptionHandler(),
            answers.responseHandler("continuous"));
    }

    // One more interval passes (the Scheduling service counts real time), a tick asks for a
    // recognition and a frame arrives.
    void round() {
        std::this_thread::sleep_for(kContinuousInterval + std::chrono::milliseconds(10));
        host.tick();
        host.pushFrame(camera.frame(++_frames));
    }

    // Rounds until a request is sent (the `count`th the server sees): a session whose last
    // reply is still being handled counts as busy, so a round may find none free. Fails the
    // test when none is sent in 50 rounds.
    void roundUntilSent(size_t count) {
        for (int attempt = 0; attempt < 50; ++attempt) {
            const size_t interrupted = answers.interruptions().size();
            round();
            if (answers.interruptions().size() == interrupted) {
                ASSERT_TRUE(server.waitForRequests(count));
                return;
            }
        }
        FAIL() << "no session became free";
    }

    // Continuous mode with the server holding every recognition: the main session and the
    // three pooled ones each carry one, in that order.
    void fillEverySession(ovrix::sdk::CloudRecognitionService::InterruptionHandler interruption = {}) {
        server.hold(kRecognitionPath);
        startContinuous(std::move(interruption));
        host.pushFrame(camera.frame(++_frames));  // the start asks for the next frame at once
        ASSERT_TRUE(server.waitForRequests(1));
        for (size_t count = 2; count <= 4; ++count) {
            round();
            ASSERT_TRUE(server.waitForRequests(count));
        }
        ASSERT_TRUE(answers.interruptions().empty());
    }

    // Every recognition names the target "poster", whose image the server holds.
    void answerWithPoster() {
        server.answer(kRecognitionPath, {200, "application/json", posterTarget()});
        server.answer("/img/poster", {200, "application/octet-stream", "POSTER"});
    }

    // A recognition answer naming the target "poster".
    std::string posterTarget() {
        return R"({"targets":[{"name":"poster","rating":3,"physicalHeight":120,"url":")" + server.url("/img/poster") +
               R"("}]})";
    }

    long _frames = 0;
};

TEST_F(CloudRecognitionContinuousTest, RecognizeTwiceBeforeAFrameSendsOneRequestForTheSecondHandler) {
    server.answer(kRecognitionPath, {204, "", ""});
    service->recognize(answers.responseHandler("first"));
    service->recognize(answers.responseHandler("second"));
    host.pushFrame(camera.frame(1));
    ASSERT_TRUE(answers.waitFor(1));
    host.pushFrame(camera.frame(2));  // nothing is asked for any more
    recognizeOnce(2, camera, "third");
    server.poll();
    const auto told = answers.answers();
    ASSERT_EQ(told.size(), 2u);
    EXPECT_EQ(told[0].tag, "second");
    EXPECT_EQ(told[1].tag, "third");
    EXPECT_EQ(server.requestsFor(kRecognitionPath).size(), 2u);
}

TEST_F(CloudRecognitionContinuousTest, FramesOfAnotherCameraInFrontLeaveTheRequestPending) {
    server.answer(kRecognitionPath, {204, "", ""});
    FrameSource telephoto(1280, 720);
    FrameSource wide(640, 480);
    service->recognize(answers.responseHandler("recognize"));
    host.pushFrame(telephoto.frame(1, 10, CameraType::Telephoto));
    // The Camera service puts the telephoto frame first.
    host.pushFrames({wide.frame(2, 20, CameraType::WideAngle), telephoto.frame(3, 30, CameraType::Telephoto)});
    host.pushFrame(wide.frame(4, 40, CameraType::WideAngle));
    ASSERT_TRUE(answers.waitFor(1));
    server.poll();
    ASSERT_EQ(server.requests().size(), 1u);
    // A 640 x 480 frame gives a JPEG 480 high, a 1280 x 720 one 360.
    EXPECT_EQ(test::jpegFrameHeaderOf(server.requests()[0].body).height, 480);
}

TEST_F(CloudRecognitionContinuousTest, FourRequestsFillTheSessionsAndAPooledTargetPausesThePool) {
    fillEverySession();
    std::set<int> connections;
    for (const ScriptedHttpsServer::Request& request : server.requests()) {
        connections.insert(request.clientPort);
    }
    EXPECT_EQ(connections.size(), 4u) << "the main session and three pooled ones";

    round();
    EXPECT_EQ(answers.interruptions(), std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(1000)});
    server.poll();
    EXPECT_EQ(server.requests().size(), 4u) << "never five in flight";

    const std::vector<ScriptedHttpsServer::Request> held = server.requests();
    server.answer("/img/poster", {200, "application/octet-stream", "POSTER"});
    service->addObserver(observer);
    // The main session's reply first, then a target on the first pooled session.
    server.answerHeld(held[0].id, {204, "", ""});
    ASSERT_TRUE(answers.waitFor(1));
    server.answerHeld(held[1].id, {200, "application/json", posterTarget()});
    EXPECT_TRUE(server.waitForAbort(held[2].id));
    EXPECT_TRUE(server.waitForAbort(held[3].id));
    ASSERT_TRUE(answers.waitFor(2));
    ASSERT_TRUE(observer.waitForReceived(1));

    const auto told = answers.answers();
    ASSERT_EQ(told.size(), 2u) << "the replies the pause cut off reach no handler";
    EXPECT_TRUE(told[0].hasResponse);
    EXPECT_FALSE(told[0].recognized);
    EXPECT_TRUE(told[1].recognized);
    EXPECT_EQ(told[1].name, "poster");
    EXPECT_EQ(told[1].rating, 3);
    EXPECT_EQ(told[1].physicalHeight, 120);
    EXPECT_EQ(observer.received()[0].image, "POSTER");
    const auto downloads = server.requestsFor("/img/poster");
    ASSERT_EQ(downloads.size(), 1u);
    EXPECT_EQ(downloads[0].clientPort, held[0].clientPort) << "the download runs on the main session";

    // Two more rounds with the server holding again: at least one of them goes to a paused
    // pooled session, which is resumed, sends and hears its reply.
    roundUntilSent(6);
    roundUntilSent(7);
    const auto resumed = server.requests();
    server.answerHeld(resumed[resumed.size() - 2].id, {204, "", ""});
    server.answerHeld(resumed.back().id, {204, "", ""});
    ASSERT_TRUE(answers.waitFor(4));
    for (const CloudAnswer& answer : answers.answers()) {
        EXPECT_FALSE(answer.hasError) << answer.error.message;
    }
    service->removeObserver(observer);
}

TEST_F(CloudRecognitionContinuousTest, StopEndsTheRequestsAndALaterRecognizeQueuesOnTheMainSession) {
    server.hold(kRecognitionPath);
    startContinuous();
    EXPECT_TRUE(service->isContinuousRecognitionRunning());
    host.pushFrame(camera.frame(1));
    ASSERT_TRUE(server.waitForRequests(1));
    service->stopContinuousRecognition();
    EXPECT_FALSE(service->isContinuousRecognitionRunning());
    for (int i = 0; i < 3; ++i) {
        round();  // no callback asks any more
    }

    service->recognize(answers.responseHandler("single"));
    host.pushFrame(camera.frame(10));  // the main session is busy: the request waits behind it
    EXPECT_TRUE(answers.interruptions().empty());
    server.answerHeld(server.requests()[0].id, {204, "", ""});
    ASSERT_TRUE(server.waitForRequests(2));
    const ScriptedHttpsServer::Request second = server.requests()[1];
    EXPECT_EQ(second.clientPort, server.requests()[0].clientPort) << "queued on the main session";
    server.answerHeld(second.id, {204, "", ""});
    ASSERT_TRUE(answers.waitFor(2));
    EXPECT_EQ(answers.answers()[1].tag, "single");
    server.poll();
    EXPECT_EQ(server.requests().size(), 2u);
}

class CloudRecognitionLifecycleTest : public CloudRecognitionContinuousTest {
protected:
    void SetUp() override {
        // Each test makes its service itself.
        CloudServiceFixture::SetUp();
    }

    ServiceManager& services() { return host.sdk().getServiceManager(); }
};

TEST_F(CloudRecognitionLifecycleTest, TheCameraServiceLivesAsLongAsTheService) {
    ASSERT_FALSE(services().isServiceRegistered(ServiceIdentifier::Camera));
    makeService().addObserver(observer);
    EXPECT_TRUE(services().isServiceRegistered(ServiceIdentifier::Camera));
    EXPECT_FALSE(service->proceedServiceTermination(ServiceIdentifier::Camera));
    EXPECT_TRUE(service->proceedServiceTermination(ServiceIdentifier::Scheduling));
    services().unregisterService(ServiceIdentifier::Camera);
    EXPECT_TRUE(services().isServiceRegistered(ServiceIdentifier::Camera)) << "the service keeps its camera";

    service.reset();
    EXPECT_FALSE(services().isServiceRegistered(ServiceIdentifier::Camera));
    EXPECT_EQ(observer.destroyed(), 1);
}

TEST_F(CloudRecognitionLifecycleTest, AStoppedCameraKeepsNoObserverOfADestroyedService) {
    ASSERT_TRUE(host.start().success);
    server.answer(kRecognitionPath, {204, "", ""});
    // Another service keeps the camera registered when this one goes.
    CloudRecognitionServiceInternal keeper(host.sdk(), kToken, "G", "C", server.url(""), nullptr);
    makeService().recognize(answers.responseHandler("recognize"));
    host.stop();
    service.reset();
    ASSERT_TRUE(services().isServiceRegistered(ServiceIdentifier::Camera));
    ASSERT_TRUE(host.start().success);
    // A frame for a destroyed observer would be a use after free.
    host.pushFrame(camera.frame(1));
    host.tick();
    server.poll();
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(answers.answers().empty());
}

TEST_F(CloudRecognitionLifecycleTest, DestructionWithFourRequestsInFlightEndsThemAndCallsNothingAfterwards) {
    makeService();
    ASSERT_TRUE(host.start().success);
    RecordingCloudObserver second;
    service->addObserver(observer);
    service->addObserver(second);
    fillEverySession();
    const std::vector<ScriptedHttpsServer::Request> held = server.requests();

    ovrix::test::runOnOwnThread([this] { service.reset(); });
    EXPECT_EQ(observer.destroyed(), 1);
    EXPECT_EQ(second.destroyed(), 1);
    for (const ScriptedHttpsServer::Request& request : held) {
        EXPECT_TRUE(server.waitForAbort(request.id)) << "every transfer ended with its session";
        server.answerHeld(request.id, {200, "application/json", posterTarget()});
    }
    // No scheduled callback, camera observer or handler of the service is left.
    for (int i = 0; i < 3; ++i) {
        round();
    }
    server.poll();
    EXPECT_EQ(server.requests().size(), 4u);
    EXPECT_TRUE(answers.answers().empty());
    EXPECT_TRUE(answers.interruptions().empty());
    EXPECT_TRUE(observer.received().empty());
}

TEST_F(CloudRecognitionLifecycleTest, DestructionWaitsForADeliveryThatCallsTheSdkWithoutHoldingIt) {
    makeService();
    ASSERT_TRUE(host.start().success);
    std::promise<void> entered;
    std::atomic<int> interruptions{0};
    fillEverySession([&](std::chrono::milliseconds) {
        if (interruptions++ == 0) {
            entered.set_value();
            // Meanwhile the destruction begins and waits for this delivery.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            EXPECT_TRUE(services().isServiceRegistered(ServiceIdentifier::Camera));
        }
    });
    std::thread camera([this] { round(); });  // every session is busy: the interruption handler runs
    entered.get_future().wait();
    ovrix::test::runOnOwnThread([this] { service.reset(); });
    camera.join();
    EXPECT_EQ(interruptions.load(), 1);
}

TEST_F(CloudRecognitionLifecycleTest, AnObserverMayRemoveItselfWhenItsTargetArrives) {
    makeService();
    ASSERT_TRUE(host.start().success);
    answerWithPoster();
    observer.onReceived([this](CloudRecognitionServiceInternal& from) { from.removeObserver(observer); });
    service->addObserver(observer);
    ovrix::test::runOnOwnThread([this] {
        recognizeOnce(1, camera);
        recognizeOnce(2, camera);
    });
    EXPECT_EQ(observer.received().size(), 1u) << "removed inside its notice, it hears nothing more";
    EXPECT_TRUE(answers.answers()[1].recognized);
}

TEST_F(CloudRecognitionLifecycleTest, TheServiceMayBeDestroyedFromItsOwnResponseHandler) {
    makeService();
    ASSERT_TRUE(host.start().success);
    answerWithPoster();
    service->addObserver(observer);
    const auto record = answers.responseHandler("last");
    service->recognize([this, record](std::unique_ptr<ovrix::sdk::CloudRecognitionServiceResponse> response,
                                      std::unique_ptr<ovrix::sdk::Error> error) {
        service.reset();  // on the main session's own thread
        record(std::move(response), std::move(error));
    });
    host.pushFrame(camera.frame(1));
    ASSERT_TRUE(answers.waitFor(1));
    EXPECT_TRUE(answers.answers()[0].recognized);
    EXPECT_EQ(observer.destroyed(), 1);
    EXPECT_TRUE(observer.received().empty()) << "a service that has gone tells its observers nothing more";
    host.pushFrame(camera.frame(2));
    host.tick();
}

}  // namespace
}  // namespace ovrix::universal_sdk
