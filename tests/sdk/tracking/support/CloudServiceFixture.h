#pragma once

// A cloud recognition service over the SDK of a generic host and a scripted HTTPS server of
// its own: group "G", collection "C", the server's base URL, its authority trusted. Frames come
// from a 64 x 48 grey source; answers and notices are recorded.

#include "sdk/runtime/platform/PlatformMetadataModule.h"
#include "sdk/tracking/cloud/CloudRecognitionServiceInternal.h"
#include "tests/sdk/support/FrameSource.h"
#include "tests/sdk/support/GenericHost.h"
#include "tests/sdk/tracking/support/CloudRecognitionRecorders.h"
#include "tests/support/ScriptedHttpsServer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace ovrix::universal_sdk::test {

class CloudServiceFixture : public testing::Test {
protected:
    static inline const std::string kToken = "tok-123";
    static inline const std::string kInitializationPath = "/v4/g/G/i/C/initialization";
    static inline const std::string kRecognitionPath = "/v4/g/G/i/C/recognition";

    void SetUp() override {
        ASSERT_TRUE(server.isRunning());
        host.component().getPlatformMetadataModule()->setDevelopmentFrameworkName("native");
    }

    // A new service (the previous one goes first) for group `groupId` over `baseURL` (the
    // server's when empty).
    CloudRecognitionServiceInternal& makeService(const std::string& groupId = "G", const std::string& baseURL = "") {
        service.reset();
        service = std::make_unique<CloudRecognitionServiceInternal>(
            host.sdk(), kToken, groupId, "C", baseURL.empty() ? server.url("") : baseURL, nullptr);
        service->setTrustedCertificatesFile(server.caFile());
        return *service;
    }

    // Asks for a recognition, delivers one frame and waits for the answer, the `count`th.
    CloudAnswer recognizeOnce(size_t count, ovrix::test::FrameSource& frames, const std::string& tag = "recognize") {
        service->recognize(answers.responseHandler(tag));
        host.pushFrame(frames.frame(static_cast<long>(count)));
        EXPECT_TRUE(answers.waitFor(count)) << "no answer";
        const auto all = answers.answers();
        return all.size() >= count ? all[count - 1] : CloudAnswer();
    }

    ovrix::test::ScriptedHttpsServer server;
    ovrix::test::GenericHost host;
    ovrix::test::FrameSource camera{64, 48};
    CloudAnswers answers;
    RecordingCloudObserver observer;
    // Goes first: its sessions end before anything their handlers use.
    std::unique_ptr<CloudRecognitionServiceInternal> service;
};

}  // namespace ovrix::universal_sdk::test
