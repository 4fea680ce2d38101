// The tracker manager met by the threads of a running SDK: the app thread creating and
// releasing trackers while the update thread ticks and the camera delivers frames, and a
// tracker released from its observer on the update thread.

#include "sdk/tracking/manager/TrackerManagerInternal.h"

#include "sdk/tracking/ImageTracker.h"
#include "sdk/tracking/ImageTrackerObserver.h"
#include "sdk/tracking/InstantTracker.h"
#include "sdk/tracking/InstantTrackerConfiguration.h"
#include "sdk/tracking/ObjectTracker.h"
#include "sdk/tracking/collections/TargetCollectionResource.h"
#include "tests/sdk/support/FrameSource.h"
#include "tests/sdk/tracking/support/TrackerManagerHost.h"
#include "tests/support/Eventually.h"
#include "tests/support/Gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace ovrix::universal_sdk {
namespace {

using test::TrackerManagerHost;

// Runs the update thread, and the camera thread when asked, until stopped.
class RunningHost {
public:
    explicit RunningHost(TrackerManagerHost& host, bool camera) : _host(host) {
        _threads.emplace_back([this] {
            while (!_stop.load()) {
                _host.tick();
            }
        });
        if (camera) {
            _threads.emplace_back([this] {
                ovrix::test::FrameSource source(80, 60);
                for (long id = 1; !_stop.load(); ++id) {
                    _host.pushFrame(source.frame(id, static_cast<uint8_t>(id)));
                }
            });
        }
    }
    ~RunningHost() { stop(); }

    void stop() {
        _stop = true;
        for (std::thread& thread : _threads) {
            thread.join();
        }
        _threads.clear();
    }

private:
    TrackerManagerHost& _host;
    std::atomic<bool> _stop{false};
    std::vector<std::thread> _threads;
};

TEST(TrackerManagerThreadsTest, TheAppThreadCreatesAndReleasesTrackersWhileTicksAndFramesRun) {
    TrackerManagerHost host;
    ASSERT_TRUE(host.start().success);
    ovrix::sdk::TrackerManager& manager = host.manager();
    std::shared_ptr<ovrix::sdk::TargetCollectionResource> resource =
        manager.createTargetCollectionResource("file:///nowhere.wtc").value;
    {
        RunningHost running(host, true);
        for (int round = 0; round < 12; ++round) {
            auto image = manager.createImageTracker(resource, nullptr, nullptr);
            auto object = manager.createObjectTracker(resource, nullptr, nullptr);
            auto instant = manager.createInstantTracker(nullptr, nullptr);
            ASSERT_TRUE(image.status.success && object.status.success && instant.status.success);
            image.value->setEnabled(round % 2 == 0);
            // Released in a different order each round.
            if (round % 3 == 0) {
                image.value.reset();
            } else if (round % 3 == 1) {
                instant.value.reset();
            } else {
                object.value.reset();
            }
        }
    }
    EXPECT_FALSE(host.registered(ServiceIdentifier::ComputerVision));
    host.stop();
}

// Hands its tracker back at its first report on the update thread.
class HandingBackObserver : public ovrix::sdk::ImageTrackerObserver {
public:
    void hold(std::shared_ptr<ovrix::sdk::ImageTracker> tracker) {
        const std::lock_guard<std::mutex> lock(_mutex);
        _tracker = std::move(tracker);
    }
    void trackingUpdatesBegin(const ovrix::sdk::TrackingInfo&) override {
        std::shared_ptr<ovrix::sdk::ImageTracker> taken;
        {
            const std::lock_guard<std::mutex> lock(_mutex);
            taken = std::move(_tracker);
        }
        if (taken) {
            taken.reset();
            released = true;
        }
    }
    void recognizedTarget(ovrix::sdk::ImageTarget&) override {}
    void trackedTarget(ovrix::sdk::ImageTarget&) override {}
    void lostTarget(ovrix::sdk::ImageTarget&) override {}

    std::atomic<bool> released{false};

private:
    std::mutex _mutex;
    std::shared_ptr<ovrix::sdk::ImageTracker> _tracker;
};

TEST(TrackerManagerThreadsTest, ATrackerReleasedFromItsObserverOnTheUpdateThreadGoesAfterTheTick) {
    TrackerManagerHost host;
    ASSERT_TRUE(host.start().success);
    RunningHost running(host, false);
    for (int round = 0; round < 4; ++round) {
        auto observer = std::make_shared<HandingBackObserver>();
        auto made = host.manager().createImageTracker(std::shared_ptr<ovrix::sdk::TargetCollectionResource>(),
                                                      observer, nullptr);
        ASSERT_TRUE(made.status.success);
        observer->hold(std::move(made.value));
        // A hang guard only: the next tick releases it.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!observer->released.load() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
        ASSERT_TRUE(observer->released.load());
        // The release completes once the tick that made it has returned: the last tracker takes
        // the service with it.
        while (host.registered(ServiceIdentifier::ComputerVision) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
        EXPECT_FALSE(host.registered(ServiceIdentifier::ComputerVision));
    }
    running.stop();
    host.stop();
}

// Holds up the release of its tracker on the thread that lets the tracker go: the tracker lets go
// of it as the last step of its destruction, and it waits there until the test lets it on.
class HeldObserver : public ovrix::sdk::ImageTrackerObserver {
public:
    HeldObserver(ovrix::test::Gate& reached, ovrix::test::Gate& resume, std::function<void()> resumed)
        : _reached(reached), _resume(resume), _resumed(std::move(resumed)) {}
    ~HeldObserver() override {
        _reached.open();
        _resume.wait();
        _resumed();
    }
    void recognizedTarget(ovrix::sdk::ImageTarget&) override {}
    void trackedTarget(ovrix::sdk::ImageTarget&) override {}
    void lostTarget(ovrix::sdk::ImageTarget&) override {}

private:
    ovrix::test::Gate& _reached;
    ovrix::test::Gate& _resume;
    const std::function<void()> _resumed;
};

// The app lets go of a tracker on one thread (as a resource's failure does on the loader's) and
// of the SDK object on another while that release runs: the SDK object goes once the release has
// ended, which used the tracker manager and the SDK's services to the end.
TEST(TrackerManagerThreadsTest, TheSdkObjectGoesOnceAReleaseRunningOnAnotherThreadHasEnded) {
    auto host = std::make_unique<TrackerManagerHost>();
    ASSERT_TRUE(host->start().success);
    std::mutex mutex;
    std::vector<std::string> events;
    const auto record = [&mutex, &events](const char* event) {
        const std::lock_guard<std::mutex> lock(mutex);
        events.emplace_back(event);
    };
    ovrix::test::Gate reached;
    ovrix::test::Gate resume;
    // Recorded inside the release (which uses the manager after it): a record made once the
    // release had returned could come after the SDK object went even where that waited.
    auto made = host->manager().createImageTracker(
        std::shared_ptr<ovrix::sdk::TargetCollectionResource>(),
        std::make_shared<HeldObserver>(reached, resume, [&record] { record("release goes on"); }), nullptr);
    ASSERT_TRUE(made.status.success);
    const std::shared_ptr<TrackerManagerState> state = dynamic_cast<TrackerManagerInternal&>(host->manager()).state();

    std::thread app([&made] { made.value.reset(); });
    reached.wait();
    std::atomic<bool> gone{false};
    std::thread owner([&host, &record, &gone] {
        host.reset();
        record("sdk gone");
        gone.store(true);
    });
    // The release goes on once the SDK object has gone, or once its destruction waits for it.
    const bool met =
        ovrix::test::eventually([&gone, &state] { return gone.load() || state->withdrawing(); }, std::chrono::seconds(60));
    resume.open();
    app.join();
    owner.join();
    ASSERT_TRUE(met);
    EXPECT_EQ(events, (std::vector<std::string>{"release goes on", "sdk gone"}));
}

}  // namespace
}  // namespace ovrix::universal_sdk
