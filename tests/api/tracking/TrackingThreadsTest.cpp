#include "api/tracking/ImageTrackerObserverConnector.h"
#include "api/tracking/OXCloudRecognitionService.h"
#include "api/tracking/OXImageTarget.h"
#include "api/tracking/OXImageTrackerDelegate.h"
#include "api/tracking/OXTargetCollectionResource.h"
#include "sdk/tracking/cloud/CloudRecognitionService.h"
#include "sdk/tracking/collections/TargetCollectionResource.h"
#include "tests/api/tracking/support/TrackingFakes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ovrix::api::test {
namespace {

GLKMatrix4 filledProjection(float value) {
    GLKMatrix4 projection{};
    for (float& element : projection.m) {
        element = value;
    }
    return projection;
}

// Keeps the target objects the update thread hands it, for the app thread to read.
class SharingDelegate : public OXImageTrackerDelegate {
public:
    void imageTrackerDidRecognizeImage(OXImageTracker*, std::shared_ptr<OXImageTarget> target) override {
        std::lock_guard<std::mutex> guard(mutex);
        targets.push_back(std::move(target));
    }
    void imageTrackerDidTrackImage(OXImageTracker*, std::shared_ptr<OXImageTarget>) override { ++tracked; }
    void imageTrackerDidLoseImage(OXImageTracker*, std::shared_ptr<OXImageTarget>) override { ++lost; }

    std::vector<std::shared_ptr<OXImageTarget>> snapshot() {
        std::lock_guard<std::mutex> guard(mutex);
        return targets;
    }

    std::mutex mutex;
    std::vector<std::shared_ptr<OXImageTarget>> targets;
    std::atomic<int> tracked{0};
    std::atomic<int> lost{0};
};

TEST(TrackingThreads, ReportsOnTheUpdateThreadWhileTheAppSetsProjectionsAndReadsTargets) {
    auto delegate = std::make_shared<SharingDelegate>();
    auto connector = std::make_shared<ovrix::ios::ImageTrackerObserverConnector>(delegate);
    std::vector<std::unique_ptr<FakeImageTarget>> cores;
    for (int i = 0; i < 3; ++i) {
        cores.push_back(std::make_unique<FakeImageTarget>("target" + std::to_string(i), i));
    }
    constexpr int kFrames = 200;
    std::atomic<bool> done{false};
    std::thread update([&] {
        for (auto& core : cores) {
            connector->recognizedTarget(*core);
        }
        for (int frame = 0; frame < kFrames; ++frame) {
            for (auto& core : cores) {
                core->pose = translation(static_cast<float>(frame), 0, 0);
                core->distance = frame;
                connector->trackedTarget(*core);
            }
        }
        connector->lostTarget(*cores[0]);
        done = true;
    });
    float lastSet = 0;
    int reads = 0;
    while (!done.load() || reads == 0) {
        lastSet += 1;
        connector->setProjectionMatrix(filledProjection(lastSet));
        for (const std::shared_ptr<OXImageTarget>& target : delegate->snapshot()) {
            std::lock_guard<std::recursive_mutex> matrices(target->synchronizedMutex());
            const float* modelView = target->modelView();
            ASSERT_NE(modelView, nullptr);
            EXPECT_EQ(modelView[15], 1.0f);
            target->distanceToTarget();
            target->name();
            ++reads;
        }
        std::this_thread::yield();
    }
    update.join();
    connector->setProjectionMatrix(filledProjection(-1));
    const auto targets = delegate->snapshot();
    ASSERT_EQ(targets.size(), 3u);
    EXPECT_EQ(delegate->tracked.load(), 3 * kFrames);
    EXPECT_EQ(delegate->lost.load(), 1);
    EXPECT_NE(targets[0]->projection()[0], -1.0f) << "the lost target left the map";
    EXPECT_EQ(targets[1]->projection()[0], -1.0f);
    EXPECT_EQ(targets[2]->projection()[5], -1.0f);
    EXPECT_EQ(targets[0]->distanceToTarget(), kFrames - 1);
}

TEST(TrackingThreads, DetachingOnTheUpdateThreadWhileTheAppReadsTheTarget) {
    FakeImageTarget core("poster", 4);
    FakeImageTarget peerCore("peer", 5);
    core.distances = {{"peer", 70}};
    auto target = std::make_shared<OXImageTarget>("", &core, nullptr, nullptr, nullptr);
    auto peer = std::make_shared<OXImageTarget>("", &peerCore, nullptr, nullptr, nullptr);
    std::atomic<bool> started{false};
    std::thread update([&] {
        while (!started.load()) {
            std::this_thread::yield();
        }
        peer->detachUnderlyingImageTarget();
        target->detachUnderlyingImageTarget();
    });
    for (int i = 0; i < 500; ++i) {
        started = true;
        const NSInteger distance = target->distanceTo(peer);
        EXPECT_TRUE(distance == 70 || distance == -1) << distance;
        EXPECT_EQ(target->name(), "poster");
    }
    update.join();
    EXPECT_EQ(target->distanceTo(peer), -1);
}

// Answers every load on a thread of its own, as the SDK's loader does.
class LoaderThreadResource : public ovrix::sdk::TargetCollectionResource {
public:
    ~LoaderThreadResource() override {
        for (std::thread& loader : loaders) {
            loader.join();
        }
    }
    const std::string& getURL() const override { return url; }
    void load(LoadCompletion completion) override {
        loaders.emplace_back([completion = std::move(completion)] {
            if (completion) {
                completion(true, nullptr);
            }
        });
    }
    bool isLoading() const override { return false; }
    void cancelLoading() override {}

    std::string url = "file:///tmp/a.oxc";
    std::vector<std::thread> loaders;
};

class LoaderThreadCloudService : public ovrix::sdk::CloudRecognitionService {
public:
    ~LoaderThreadCloudService() override {
        if (loader.joinable()) {
            loader.join();
        }
    }
    const std::string& getToken() const override { return text; }
    const std::string& getGroupId() const override { return text; }
    const std::string& getTargetCollectionId() const override { return text; }
    bool isLoaded() const override { return false; }
    bool isInitialized() const override { return false; }
    void load(LoadCompletion completion) override {
        loader = std::thread([completion = std::move(completion)] { completion(true, nullptr); });
    }
    void recognize(ResponseHandler) override {}
    void startContinuousRecognitionWithInterval(std::chrono::milliseconds, InterruptionHandler, ResponseHandler) override {}
    bool isContinuousRecognitionRunning() const override { return false; }
    void stopContinuousRecognition() override {}

    std::string text = "t";
    std::thread loader;
};

TEST(TrackingThreads, LoaderThreadAnswersReachTheBlocks) {
    std::mutex mutex;
    std::condition_variable answered;
    int answers = 0;
    auto count = [&](bool success, std::optional<NSError>) {
        EXPECT_TRUE(success);
        {
            std::lock_guard<std::mutex> guard(mutex);
            ++answers;
        }
        answered.notify_all();
    };
    auto resourceCore = std::make_shared<LoaderThreadResource>();
    OXTargetCollectionResource resource(resourceCore, count);
    resource.load(count);
    auto cloudCore = std::make_shared<LoaderThreadCloudService>();
    const auto service = OXCloudRecognitionService::initWithUnderlyingCloudRecognitionService(cloudCore, count);
    while (!service->initialized()) {
        std::this_thread::yield();  // the atomic flag, read while the loader writes it
    }
    std::unique_lock<std::mutex> lock(mutex);
    EXPECT_TRUE(answered.wait_for(lock, std::chrono::seconds(30), [&] { return answers == 3; }));
}

}  // namespace
}  // namespace ovrix::api::test
