#include "sdk/runtime/services/CameraService.h"

#include "sdk/runtime/bridges/UniversalCameraInterface.h"
#include "sdk/runtime/camera/ManagedCameraFrameRingBuffer.h"
#include "sdk/runtime/plugin_manager/PluginManagerInternal.h"
#include "sdk/runtime/services/ServiceManager.h"
#include "sdk/runtime/services/UniversalSDKServiceManagerWorker.h"
#include "tests/sdk/runtime/camera/FramePixels.h"
#include "tests/sdk/runtime/plugins/PluginTestDoubles.h"
#include "tests/sdk/runtime/services/PlatformFakes.h"
#include "tests/sdk/support/ComponentParameters.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/Eventually.h"
#include "tests/support/Gate.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RaceRounds.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace ovrix::universal_sdk {
namespace {

using ovrix::sdk::CameraFrame;
using ovrix::sdk::CameraFramePlane;
using ovrix::sdk::ManagedCameraFrame;
using ovrix::sdk::SDKEdition;
using test::EventLog;
using test::eventsStartingWith;
using test::FakeDelegate;
using test::FakePlatformCamera;
using test::framePixel;
using test::frameOfType;
using test::holdsItsOwnPixels;
using test::LoggingInputModule;
using test::RealServiceFactory;
using test::RecordingPlugin;
using Events = std::vector<std::string>;
using State = PlatformCameraState;

// Logs "<name> <camera types>" for every delivery, then runs its hook.
class FrameObserver : public CameraServiceObserver {
public:
    FrameObserver(std::string name, EventLog& log) : _name(std::move(name)), _log(log) {}

    void newCameraFramesAvailable(std::vector<ManagedCameraFrame>& frames) override {
        _log.add(_name + " " + test::cameraTypes(frames));
        if (onFrames) onFrames(frames);
    }

    std::function<void(std::vector<ManagedCameraFrame>&)> onFrames;

private:
    std::string _name;
    EventLog& _log;
};

class CameraServiceTest : public testing::Test {
protected:
    EventLog log;
    FakeDelegate delegate;
    PluginManagerInternal plugins{delegate, SDKEdition::Default};
    std::shared_ptr<FakePlatformCamera> camera = std::make_shared<FakePlatformCamera>(log);
    RealServiceFactory factory{plugins};
    UniversalSDKServiceManagerWorker worker{factory};
    ServiceManager services{worker};

    void SetUp() override {
        factory.camera = camera;
        services.addObserver(plugins);
    }
    void TearDown() override {
        // As the SDK object goes.
        plugins.removeAllPlugins();
        services.unregisterAllServices();
    }

    CameraService& service() {
        return dynamic_cast<CameraService&>(*services.getServiceForName(ServiceIdentifier::Camera));
    }
    State state() { return service().getPlatformCameraState(); }
    Events cameraEvents() { return eventsStartingWith(log, "camera "); }

    void registerCamera() { ASSERT_TRUE(services.registerService(ServiceIdentifier::Camera)); }
    // Registered, resumed and running.
    void startCamera() {
        registerCamera();
        services.resume();
        camera->completeStart(true);
        ASSERT_EQ(state(), State::Started);
        log.clear();
    }
    // Answers every start and stop the platform still holds, as it eventually would.
    void answerEverything() {
        for (int step = 0; step < 8 && (camera->hasPendingStart() || camera->hasPendingStop()); ++step) {
            if (camera->hasPendingStart()) {
                camera->completeStart(true);
            } else {
                camera->completeStop(true);
            }
        }
    }
    // A plug-in whose camera-frame input module replaces the platform camera.
    std::shared_ptr<RecordingPlugin> inputPlugin(LoggingInputModule*& module, bool enabled = true) {
        auto plugin = std::make_shared<RecordingPlugin>("input", log);
        auto owned = std::make_unique<LoggingInputModule>(log);
        module = owned.get();
        plugin->setCameraFrameInputPluginModule(std::move(owned));
        plugin->setEnabled(enabled);
        return plugin;
    }
};

// --- The frame road ---

struct OrderCase {
    std::vector<int> delivered;
    std::string seen;
};

std::ostream& operator<<(std::ostream& stream, const OrderCase& c) {
    return stream << c.seen;
}

class FrameOrderTest : public CameraServiceTest, public testing::WithParamInterface<OrderCase> {};

TEST_P(FrameOrderTest, ObserversThenThePlatformSideSeeTheFramesOrderedByCameraType) {
    registerCamera();
    FrameObserver first("first", log);
    FrameObserver second("second", log);
    service().addObserver(first);
    service().addObserver(second);
    std::vector<CameraFrame> frames;
    for (int type : GetParam().delivered) {
        frames.push_back(frameOfType(static_cast<long>(frames.size()), type));
    }
    log.clear();

    ASSERT_TRUE(camera->deliver(frames));
    const std::string seen = GetParam().seen;
    EXPECT_EQ(log.events(), (Events{"first " + seen, "second " + seen, "camera frames " + seen}));
}

INSTANTIATE_TEST_SUITE_P(ByCameraType, FrameOrderTest,
                         testing::Values(OrderCase{{1, 0, 2}, "0,2,1"}, OrderCase{{1, 0, 2, 7}, "7,0,2,1"},
                                         OrderCase{{1, 3, 0}, "0,3,1"}, OrderCase{{2}, "2"}));

TEST_F(CameraServiceTest, SingleFrameReachesTheObserversAsAListOfOne) {
    registerCamera();
    FrameObserver observer("observer", log);
    service().addObserver(observer);
    log.clear();
    ASSERT_TRUE(camera->deliver(frameOfType(1, 3)));
    // Nothing to hand on.
    ASSERT_TRUE(camera->deliver(std::vector<CameraFrame>{}));
    EXPECT_EQ(log.events(), (Events{"observer 3", "camera frames 3"}));
}

TEST_F(CameraServiceTest, DeepCopyIsMadeOnceAfterEveryConsumerReturnedAndBeforeTheProducerGetsItsBufferBack) {
    registerCamera();
    auto producer = std::make_unique<uint8_t[]>(8);
    producer[0] = 1;
    const std::vector<CameraFramePlane> planes{CameraFramePlane(producer.get(), 8, 1, 4)};
    std::vector<ManagedCameraFrame> keptByFirst;
    std::vector<ManagedCameraFrame> keptBySecond;
    FrameObserver first("first", log);
    FrameObserver second("second", log);
    first.onFrames = [&](std::vector<ManagedCameraFrame>& frames) {
        frames.front().addRequestor();
        keptByFirst.push_back(frames.front());
    };
    second.onFrames = [&](std::vector<ManagedCameraFrame>& frames) {
        frames.front().addRequestor();
        keptBySecond.push_back(frames.front());
        producer[0] = 2;  // the producer's memory is still being written to
    };
    camera->onFrames = [&](std::vector<ManagedCameraFrame>&) { producer[0] = 3; };
    service().addObserver(first);
    service().addObserver(second);

    ASSERT_TRUE(camera->deliver(frameOfType(1, 0, planes)));
    producer.reset();  // given back to the producer

    ASSERT_EQ(keptByFirst.size(), 1u);
    ASSERT_EQ(keptBySecond.size(), 1u);
    const std::vector<CameraFramePlane>& firstData = keptByFirst[0].getRequestedData();
    const std::vector<CameraFramePlane>& secondData = keptBySecond[0].getRequestedData();
    ASSERT_EQ(firstData.size(), 1u);
    ASSERT_EQ(secondData.size(), 1u);
    EXPECT_EQ(static_cast<const uint8_t*>(firstData[0].getData())[0], 3) << "copied after the platform side";
    EXPECT_EQ(firstData[0].getData(), secondData[0].getData()) << "one copy for both";
}

TEST_F(CameraServiceTest, FrameKeptWithoutARequestIsNotCopied) {
    registerCamera();
    std::vector<uint8_t> producer(8, 7);
    const std::vector<CameraFramePlane> planes{CameraFramePlane(producer.data(), 8, 1, 4)};
    std::vector<ManagedCameraFrame> kept;
    FrameObserver observer("observer", log);
    observer.onFrames = [&kept](std::vector<ManagedCameraFrame>& frames) { kept.push_back(frames.front()); };
    service().addObserver(observer);

    ASSERT_TRUE(camera->deliver(frameOfType(1, 0, planes)));
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_TRUE(kept[0].getRequestedData().empty());
}

// The service wraps later deliveries in the state of earlier ones that no consumer holds any
// more: a consumer keeping each frame for two deliveries, as the engine does, still reads every
// frame's own pixels.
TEST_F(CameraServiceTest, FramesKeptOverSeveralDeliveriesKeepTheirOwnPixels) {
    registerCamera();
    std::vector<uint8_t> producer(8);
    const std::vector<CameraFramePlane> planes{CameraFramePlane(producer.data(), 8, 1, 4)};
    std::vector<ManagedCameraFrame> kept;
    FrameObserver observer("observer", log);
    observer.onFrames = [&](std::vector<ManagedCameraFrame>& frames) {
        if (kept.size() == 2) {
            kept.erase(kept.begin());
        }
        frames.front().addRequestor();
        kept.push_back(frames.front());
    };
    service().addObserver(observer);

    for (int delivery = 1; delivery <= 8; ++delivery) {
        std::fill(producer.begin(), producer.end(), static_cast<uint8_t>(delivery));
        ASSERT_TRUE(camera->deliver(frameOfType(delivery, 0, planes)));
        std::fill(producer.begin(), producer.end(), 0);
        for (ManagedCameraFrame& frame : kept) {
            const std::vector<CameraFramePlane>& copy = frame.getRequestedData();
            ASSERT_EQ(copy.size(), 1u);
            EXPECT_EQ(static_cast<const uint8_t*>(copy[0].getData())[7], frame.getId()) << "delivery " << delivery;
        }
    }
}

// A consumer keeping the first frame for good and a window of the newest seven, more than the
// service keeps states for when nobody holds them: while the service wraps later frames in the
// state of those let go, every kept frame keeps its own pixels, and no two kept frames share a
// state or a buffer.
TEST_F(CameraServiceTest, FramesKeptOverManyLaterDeliveriesKeepTheirPixelsWhileFreedStatesServeAgain) {
    constexpr std::size_t kPixels = 32;
    constexpr std::size_t kWindow = 7;
    registerCamera();
    std::vector<uint8_t> producer(kPixels);
    const std::vector<CameraFramePlane> planes{CameraFramePlane(producer.data(), kPixels, 1, 8)};
    std::vector<ManagedCameraFrame> forGood;
    std::vector<ManagedCameraFrame> window;
    FrameObserver observer("observer", log);
    observer.onFrames = [&](std::vector<ManagedCameraFrame>& frames) {
        frames.front().addRequestor();
        if (forGood.empty()) {
            forGood.push_back(frames.front());
            return;
        }
        if (window.size() == kWindow) {
            window.erase(window.begin());
        }
        window.push_back(frames.front());
    };
    service().addObserver(observer);

    for (long id = 1; id <= 60; ++id) {
        for (std::size_t place = 0; place < kPixels; ++place) {
            producer[place] = framePixel(id, place);
        }
        ASSERT_TRUE(camera->deliver(frameOfType(id, 0, planes)));
        std::fill(producer.begin(), producer.end(), uint8_t{0xEE});

        std::vector<ManagedCameraFrame*> kept{&forGood.front()};
        for (ManagedCameraFrame& frame : window) {
            kept.push_back(&frame);
        }
        std::vector<const void*> buffers;
        for (std::size_t i = 0; i < kept.size(); ++i) {
            EXPECT_TRUE(holdsItsOwnPixels(*kept[i], kPixels)) << "frame " << kept[i]->getId() << ", delivery " << id;
            buffers.push_back(kept[i]->getRequestedData().at(0).getData());
            for (std::size_t j = 0; j < i; ++j) {
                EXPECT_FALSE(kept[i]->sharesLockWith(*kept[j]))
                    << "frames " << kept[j]->getId() << " and " << kept[i]->getId() << ", delivery " << id;
            }
        }
        std::sort(buffers.begin(), buffers.end());
        EXPECT_EQ(std::adjacent_find(buffers.begin(), buffers.end()), buffers.end()) << "delivery " << id;
        EXPECT_EQ(forGood.front().getId(), 1);
    }
}

// A consumer holding the newest frame, as the engine does, and from some delivery on now and then
// an older one for two more deliveries, as a recognition pass still reading it does: the states
// made in the first deliveries serve then too, so a delivery costs no more than one while the
// consumer held a single frame, and each held frame keeps its pixels.
TEST_F(CameraServiceTest, AConsumerHoldingMoreFramesOnlyLaterFindsStatesMadeInTheFirstDeliveries) {
    constexpr std::size_t kPixels = 32;
    constexpr long kWarm = 12;
    registerCamera();
    std::vector<uint8_t> producer(kPixels);
    const std::vector<CameraFramePlane> planes{CameraFramePlane(producer.data(), kPixels, 1, 8)};
    // The consumer's own frame objects are sized beforehand and let go by copying an empty
    // frame into them, so that what a delivery costs is the service's.
    const ManagedCameraFrame none;
    ManagedCameraFrame last;
    ManagedCameraFrame pass(frameOfType(0, 0, planes));
    pass = none;
    long passEnd = 0;
    FrameObserver observer("observer", log);
    observer.onFrames = [&](std::vector<ManagedCameraFrame>& frames) {
        frames.front().addRequestor();
        const long id = frames.front().getId();
        if (id > kWarm && id % 3 == 0) {
            pass = frames.front();
            passEnd = id + 2;
        }
        last = frames.front();
    };
    service().addObserver(observer);

    long warmCost = -1;
    for (long id = 1; id <= 3 * kWarm; ++id) {
        for (std::size_t place = 0; place < kPixels; ++place) {
            producer[place] = framePixel(id, place);
        }
        const CameraFrame frame = frameOfType(id, 0, planes);
        log.clear();
        long cost = 0;
        {
            const ovrix::test::AllocationCounter counter;
            ASSERT_TRUE(camera->deliver(frame));
            cost = counter.count();
        }
        std::fill(producer.begin(), producer.end(), uint8_t{0xEE});
        if (id == kWarm) {
            warmCost = cost;
        } else if (id > kWarm) {
            EXPECT_EQ(cost, warmCost) << "delivery " << id;
        }
        EXPECT_TRUE(holdsItsOwnPixels(last, kPixels)) << "delivery " << id;
        if (passEnd != 0) {
            EXPECT_TRUE(holdsItsOwnPixels(pass, kPixels)) << "delivery " << id;
            EXPECT_TRUE(pass.getId() == last.getId() || !pass.sharesLockWith(last)) << "delivery " << id;
        }
        if (id == passEnd) {
            pass = none;
            passEnd = 0;
        }
    }
}

// The camera thread delivers frame after frame through the service into a rendering ring, while
// the render thread fetches recent frames and keeps a few across many newer ones: every frame it
// reads is whole when fetched and unchanged when let go, although the service refills the states
// that nobody holds any more.
TEST_F(CameraServiceTest, RenderThreadKeepsWholeFramesWhileTheCameraThreadDeliversIntoFreedStates) {
    constexpr long kFrames = 1500;
    constexpr std::size_t kPixels = 64;
    registerCamera();
    ManagedCameraFrameRingBuffer ring(5);
    FrameObserver rendering("rendering", log);
    rendering.onFrames = [&ring](std::vector<ManagedCameraFrame>& frames) { ring.newCameraFrameAvailable(frames.front()); };
    service().addObserver(rendering);

    std::atomic<long> written{-1};
    std::atomic<long> fetched{0};
    std::atomic<int> broken{0};
    std::thread render([&] {
        std::mt19937 random(17);
        using Kept = std::pair<std::shared_ptr<ManagedCameraFrame>, long>;
        std::deque<Kept> kept;
        const auto check = [&broken](const Kept& entry) {
            if (entry.first->getId() != entry.second || !holdsItsOwnPixels(*entry.first, kPixels)) {
                broken.fetch_add(1);
            }
        };
        while (written.load() < kFrames - 1) {
            const long newest = written.load();
            if (newest < 0) {
                std::this_thread::yield();
                continue;
            }
            std::shared_ptr<ManagedCameraFrame> frame =
                ring.getManagedCameraFrameForId(std::max(-1L, newest - static_cast<long>(random() % 4)));
            if (!frame) {
                continue;
            }
            const long id = frame->getId();
            kept.emplace_back(std::move(frame), id);
            check(kept.back());
            fetched.fetch_add(1);
            // Now and then the oldest kept frame goes to the back instead of away, so that some
            // frames stay kept across many newer ones.
            if (kept.size() > 4 && fetched.load() % 10 != 0) {
                check(kept.front());
                kept.pop_front();
            } else if (kept.size() > 4) {
                kept.push_back(std::move(kept.front()));
                kept.pop_front();
            }
        }
        for (const Kept& entry : kept) {
            check(entry);
        }
    });

    std::vector<uint8_t> producer(kPixels);
    const std::vector<CameraFramePlane> planes{CameraFramePlane(producer.data(), kPixels, 1, 8)};
    long seen = 0;
    for (long id = 0; id < kFrames; ++id) {
        for (std::size_t place = 0; place < kPixels; ++place) {
            producer[place] = framePixel(id, place);
        }
        ASSERT_TRUE(camera->deliver(frameOfType(id, 0, planes)));
        std::fill(producer.begin(), producer.end(), uint8_t{0xEE});
        written.store(id);
        // Now and then the camera waits for the render thread, so that reads spread over the run.
        if (id % 100 == 0) {
            EXPECT_TRUE(ovrix::test::eventually([&] { return fetched.load() > seen; }));
            seen = fetched.load();
        }
    }
    render.join();
    EXPECT_EQ(broken.load(), 0);
    std::shared_ptr<ManagedCameraFrame> newest = ring.getManagedCameraFrameForId(-1);
    ASSERT_NE(newest, nullptr);
    EXPECT_EQ(newest->getId(), kFrames - 1);
    EXPECT_TRUE(holdsItsOwnPixels(*newest, kPixels));
}

// --- The platform camera's life ---

TEST_F(CameraServiceTest, RegistrationSetsTheCameraUpAndResumeStartsIt) {
    registerCamera();
    EXPECT_EQ(cameraEvents(), (Events{"camera enable async", "camera setup"}));
    EXPECT_EQ(state(), State::SetUp);
    EXPECT_EQ(service().getState(), ServiceState::Paused);

    services.resume();
    EXPECT_EQ(state(), State::Starting);
    camera->completeStart(true);
    EXPECT_EQ(state(), State::Started);
    services.update();
    EXPECT_EQ(cameraEvents(), (Events{"camera enable async", "camera setup", "camera start", "camera update"}));
}

TEST_F(CameraServiceTest, PauseWhileStartingStopsOnceTheStartCompletes) {
    registerCamera();
    services.resume();
    services.pause();
    EXPECT_EQ(state(), State::StopPending);
    EXPECT_EQ(eventsStartingWith(log, "camera stop"), Events{});

    camera->completeStart(true);
    EXPECT_EQ(state(), State::Stopping);
    EXPECT_EQ(eventsStartingWith(log, "camera stop"), Events{"camera stop"});
    camera->completeStop(true);
    EXPECT_EQ(state(), State::SetUp);
}

TEST_F(CameraServiceTest, ResumeWhileStoppingStartsAgainOnceTheStopCompletes) {
    startCamera();
    services.pause();
    EXPECT_EQ(state(), State::Stopping);
    services.resume();
    EXPECT_EQ(state(), State::StartPending);
    EXPECT_EQ(cameraEvents(), Events{"camera stop"});

    camera->completeStop(true);
    EXPECT_EQ(state(), State::Starting);
    EXPECT_EQ(cameraEvents(), (Events{"camera stop", "camera start"}));
}

TEST_F(CameraServiceTest, FailedStartLeavesTheCameraStoppedUntilTheNextResume) {
    ovrix::test::LogCapture errors(8);
    registerCamera();
    services.resume();
    camera->completeStart(false);
    EXPECT_EQ(state(), State::SetUp);
    ASSERT_EQ(errors.lines().size(), 1u);
    EXPECT_NE(errors.lines()[0].find("failed to start"), std::string::npos) << errors.lines()[0];

    services.update();  // nothing runs
    services.pause();
    services.resume();
    EXPECT_EQ(cameraEvents(), (Events{"camera enable async", "camera setup", "camera start", "camera start"}));
    EXPECT_EQ(state(), State::Starting);
}

TEST_F(CameraServiceTest, CameraWithoutPlatformHandlersFailsToStartInsteadOfHanging) {
    test::ComponentParameters component;
    auto bridge = std::make_shared<UniversalCameraInterface>(component);
    factory.camera = bridge;
    registerCamera();
    services.resume();
    EXPECT_EQ(state(), State::SetUp) << "the bridge answered the start at once";
    EXPECT_EQ(service().getState(), ServiceState::Running);
}

// --- Camera-frame input plug-ins ---

TEST_F(CameraServiceTest, EnabledInputPluginTakesTheRunningCameraOverAndGivesItBack) {
    startCamera();
    LoggingInputModule* module = nullptr;
    ASSERT_TRUE(plugins.addPlugin(inputPlugin(module)).success);
    EXPECT_EQ(state(), State::Stopping);
    EXPECT_EQ(cameraEvents(), Events{"camera stop"});

    camera->completeStop(true);
    EXPECT_EQ(state(), State::NotSetUp);
    EXPECT_EQ(eventsStartingWith(log, "camera teardown"), Events{"camera teardown"});
    EXPECT_EQ(eventsStartingWith(log, "module"), Events{"module released"});

    // The service still runs: the camera is set up and started again.
    log.clear();
    module->giveCameraBack();
    EXPECT_EQ(cameraEvents(), (Events{"camera setup", "camera start"}));
    EXPECT_EQ(state(), State::Starting);
}

TEST_F(CameraServiceTest, InputPluginAddedWhileTheCameraIsOnlySetUpIsToldAtTheNextResume) {
    registerCamera();
    LoggingInputModule* module = nullptr;
    ASSERT_TRUE(plugins.addPlugin(inputPlugin(module)).success);
    EXPECT_EQ(state(), State::NotSetUp) << "torn down at once";
    EXPECT_EQ(eventsStartingWith(log, "module"), Events{});

    services.resume();
    EXPECT_EQ(eventsStartingWith(log, "module"), Events{"module released"});
    EXPECT_EQ(eventsStartingWith(log, "camera start"), Events{}) << "the module replaces the camera";

    // Given back while paused: set up now, started by the next resume.
    services.pause();
    log.clear();
    module->giveCameraBack();
    EXPECT_EQ(state(), State::StartPending);
    services.resume();
    EXPECT_EQ(cameraEvents(), (Events{"camera setup", "camera start"}));
}

TEST_F(CameraServiceTest, InputPluginRegisteredBeforeTheServiceTakesOverAtItsInitialisation) {
    LoggingInputModule* module = nullptr;
    ASSERT_TRUE(plugins.addPlugin(inputPlugin(module)).success);
    registerCamera();
    EXPECT_EQ(state(), State::NotSetUp);
    EXPECT_EQ(eventsStartingWith(log, "camera setup"), Events{});
}

TEST_F(CameraServiceTest, InputPluginAddedWhileTheStartFailsIsReleased) {
    registerCamera();
    services.resume();
    LoggingInputModule* module = nullptr;
    ASSERT_TRUE(plugins.addPlugin(inputPlugin(module)).success);
    EXPECT_EQ(state(), State::StopPending);

    camera->completeStart(false);
    EXPECT_EQ(state(), State::NotSetUp);
    EXPECT_EQ(eventsStartingWith(log, "camera teardown"), Events{"camera teardown"});
    EXPECT_EQ(eventsStartingWith(log, "module"), Events{"module released"});
}

TEST_F(CameraServiceTest, FailedStopTellsTheInputModuleItsReleaseFailed) {
    startCamera();
    LoggingInputModule* module = nullptr;
    ASSERT_TRUE(plugins.addPlugin(inputPlugin(module)).success);
    camera->completeStop(false);
    EXPECT_EQ(eventsStartingWith(log, "module"), Events{"module release failed -1"});
    EXPECT_EQ(state(), State::NotSetUp) << "the requested teardown is made all the same";
}

TEST_F(CameraServiceTest, CameraDisabledByTheUserPausesTheInputModuleFramesOnce) {
    startCamera();
    LoggingInputModule* module = nullptr;
    ASSERT_TRUE(plugins.addPlugin(inputPlugin(module)).success);
    camera->completeStop(true);
    log.clear();

    service().setDisabledByUser(true);
    EXPECT_TRUE(services.setServiceEnabled(ServiceIdentifier::Camera, false).success);
    services.pause();  // paused again, whatever its state
    EXPECT_EQ(eventsStartingWith(log, "module"), Events{"module pause frames"});

    service().setDisabledByUser(false);
    EXPECT_TRUE(services.setServiceEnabled(ServiceIdentifier::Camera, true).success);
    EXPECT_EQ(eventsStartingWith(log, "module"), (Events{"module pause frames", "module resume frames"}));
    EXPECT_EQ(service().getState(), ServiceState::Paused) << "the first resume answers false";
    EXPECT_TRUE(services.setServiceEnabled(ServiceIdentifier::Camera, true).success);
    EXPECT_EQ(service().getState(), ServiceState::Running);
    EXPECT_EQ(eventsStartingWith(log, "camera"), Events{}) << "the platform camera stays off";
}

TEST_F(CameraServiceTest, InputPluginRemovedWhileDisabledIsForgotten) {
    startCamera();
    LoggingInputModule* module = nullptr;
    auto plugin = inputPlugin(module);
    ASSERT_TRUE(plugins.addPlugin(plugin).success);
    camera->completeStop(true);
    plugin->setEnabled(false);
    plugins.preparePluginUpdates();  // the manager notices and tells the service
    ASSERT_TRUE(plugins.removePlugin("input").success);
    plugin.reset();  // the plug-in and its module are gone
    log.clear();

    // The next pause and resume must not reach the destroyed module.
    service().setDisabledByUser(true);
    services.pause();
    services.resume();
    EXPECT_EQ(eventsStartingWith(log, "module"), Events{});
    EXPECT_EQ(cameraEvents(), (Events{"camera setup", "camera start"})) << "the platform camera is back";
}

// --- Destruction and threads ---

// --- Completions and removals racing the lifecycle ---

// Runs `platform` on a thread of its own and `app` on this one, both let go at the same moment.
void raceTogether(const std::function<void()>& platform, const std::function<void()>& app) {
    std::atomic<int> arrived{0};
    const auto together = [&arrived] {
        ++arrived;
        while (arrived.load() < 2) {
            std::this_thread::yield();
        }
    };
    std::thread other([&] {
        together();
        platform();
    });
    together();
    app();
    other.join();
}

TEST_F(CameraServiceTest, StopCompletingWhileTheServiceResumesStartsTheCameraAgain) {
    // The platform completes a stop on its own thread while the app's thread resumes the
    // service: whichever gets there first, the last request (the resume) wins and the camera
    // is started again.
    startCamera();
    constexpr int kRounds = ovrix::test::raceRounds(2000);
    int lostStarts = 0;
    test::runOnOwnThread([&] {
        for (int round = 0; round < kRounds; ++round) {
            services.pause();
            ASSERT_EQ(state(), State::Stopping);
            raceTogether([this] { camera->completeStop(true); }, [this] { services.resume(); });

            if (state() != State::Starting) {
                ++lostStarts;
                // Running with a stopped camera: a pause and a resume bring it back.
                services.pause();
                services.resume();
            }
            camera->completeStart(true);
            ASSERT_EQ(state(), State::Started);
            log.clear();
        }
    });
    EXPECT_EQ(lostStarts, 0) << "rounds whose camera stayed stopped although the service runs";
}

enum class Completion { Start, Stop };
enum class Lifecycle { Pause, Unregister };

struct CompletionRace {
    Completion completion;
    Lifecycle lifecycle;
};

std::ostream& operator<<(std::ostream& stream, const CompletionRace& race) {
    return stream << (race.completion == Completion::Start ? "start" : "stop") << " completing while "
                  << (race.lifecycle == Lifecycle::Pause ? "pausing" : "unregistering");
}

class CompletionRaceTest : public CameraServiceTest, public testing::WithParamInterface<CompletionRace> {
protected:
    // The camera with the completion of the case in flight: a start under way, or a stop
    // under way with a resume waiting for it.
    void bringToTheRace() {
        if (!services.isServiceRegistered(ServiceIdentifier::Camera)) {
            registerCamera();
        }
        services.resume();
        if (GetParam().completion == Completion::Start) {
            ASSERT_EQ(state(), State::Starting);
            return;
        }
        if (state() == State::Starting) {
            camera->completeStart(true);
        }
        services.pause();
        services.resume();
        ASSERT_EQ(state(), State::StartPending);
    }
};

TEST_P(CompletionRaceTest, CompletionOnAPlatformThreadNeitherUndoesTheLifecycleCallNorOutlivesTheService) {
    // Whichever gets there first: a paused service ends with its camera stopped and nothing
    // left in flight; an unregistered service is gone for every completion that comes later.
    constexpr int kRounds = ovrix::test::raceRounds(1000);
    int runningWhilePaused = 0;
    test::runOnOwnThread([&] {
        for (int round = 0; round < kRounds; ++round) {
            bringToTheRace();
            const std::function<void()> complete = GetParam().completion == Completion::Start
                                                       ? std::function<void()>([this] { camera->completeStart(true); })
                                                       : std::function<void()>([this] { camera->completeStop(true); });
            if (GetParam().lifecycle == Lifecycle::Pause) {
                raceTogether(complete, [this] { services.pause(); });
                answerEverything();
                ASSERT_FALSE(camera->hasPendingStart() || camera->hasPendingStop()) << "round " << round;
                if (state() != State::SetUp) {
                    ++runningWhilePaused;
                    // Stopped by hand so that the next round starts from a stopped camera.
                    services.resume();
                    services.pause();
                    answerEverything();
                }
                ASSERT_EQ(state(), State::SetUp) << "round " << round;
            } else {
                raceTogether(complete, [this] { services.unregisterService(ServiceIdentifier::Camera); });
                ASSERT_FALSE(services.isServiceRegistered(ServiceIdentifier::Camera));
                log.clear();
                answerEverything();
                ASSERT_EQ(log.events(), Events{}) << "round " << round << ": a completion reached the gone service";
            }
            log.clear();
        }
    });
    EXPECT_EQ(runningWhilePaused, 0) << "rounds whose camera was left started or starting by a paused service";
}

INSTANTIATE_TEST_SUITE_P(OnAPlatformThread, CompletionRaceTest,
                         testing::Values(CompletionRace{Completion::Start, Lifecycle::Pause},
                                         CompletionRace{Completion::Stop, Lifecycle::Pause},
                                         CompletionRace{Completion::Start, Lifecycle::Unregister},
                                         CompletionRace{Completion::Stop, Lifecycle::Unregister}));

TEST_F(CameraServiceTest, ACompletionRacingAPauseAndAResumeLeavesWhatTheLastCallAsked) {
    // The platform answers the start or stop in flight on its own thread while the app pauses
    // and resumes (or resumes and pauses): in every interleaving the camera is not left stopped
    // or stopping when the last call was a resume, nor running or starting after a pause, and
    // ends running or stopped once the platform answers everything.
    struct Case {
        const char* what;
        State inFlight;   // where the round begins
        bool resumeLast;  // pause then resume, or resume then pause
    };
    const Case cases[] = {
        {"stop completing, start wished, while pausing and resuming", State::StartPending, true},
        {"start completing while pausing and resuming", State::Starting, true},
        {"stop completing while resuming and pausing", State::Stopping, false},
        {"start completing, stop wished, while resuming and pausing", State::StopPending, false},
    };
    constexpr int kRounds = ovrix::test::raceRounds(1000);
    registerCamera();
    // Four thousand spun-up thread pairs take minutes under ThreadSanitizer on a busy machine:
    // the hang guard is wider than the usual minute.
    test::runOnOwnThread([&] {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            for (int round = 0; round < kRounds; ++round) {
                // From a paused service with a stopped camera.
                services.resume();
                if (c.inFlight == State::StartPending || c.inFlight == State::Stopping) {
                    camera->completeStart(true);
                    services.pause();
                }
                if (c.inFlight == State::StartPending || c.inFlight == State::StopPending) {
                    c.inFlight == State::StartPending ? services.resume() : services.pause();
                }
                ASSERT_EQ(state(), c.inFlight) << "round " << round;
                const bool stopInFlight = c.inFlight == State::StartPending || c.inFlight == State::Stopping;

                raceTogether(
                    [this, stopInFlight] { stopInFlight ? camera->completeStop(true) : camera->completeStart(true); },
                    [this, &c] {
                        if (c.resumeLast) {
                            services.pause();
                            services.resume();
                        } else {
                            services.resume();
                            services.pause();
                        }
                    });
                // StartPending also follows a pause: a stop in flight, which ends stopped while the
                // service is paused.
                const State left = state();
                const bool running = left == State::Started || left == State::Starting;
                const bool stopped = left == State::SetUp || left == State::Stopping || left == State::StopPending;
                ASSERT_FALSE(c.resumeLast ? stopped : running)
                    << "round " << round << ": left in state " << static_cast<int>(left);
                answerEverything();
                ASSERT_EQ(state(), c.resumeLast ? State::Started : State::SetUp) << "round " << round;
                if (c.resumeLast) {
                    services.pause();
                    camera->completeStop(true);
                }
                ASSERT_EQ(state(), State::SetUp) << "round " << round;
                log.clear();
            }
        }
    }, std::chrono::seconds(300));
}

// An input module whose camera-released notice waits for the test.
class HeldInputModule : public LoggingInputModule {
public:
    using LoggingInputModule::LoggingInputModule;

    void onCameraReleased() override {
        LoggingInputModule::onCameraReleased();
        if (onReleased) onReleased();
    }

    std::function<void()> onReleased;
};

TEST_F(CameraServiceTest, RemovalWaitsForACameraReleasedNoticeUnderWayOnAnotherThread) {
    // The platform completes the stop that releases the camera for an input plug-in while the
    // app removes that plug-in: once removePlugin returns, its module gets no call.
    startCamera();
    auto plugin = std::make_shared<RecordingPlugin>("input", log);
    auto owned = std::make_unique<HeldInputModule>(log);
    HeldInputModule& module = *owned;
    plugin->setCameraFrameInputPluginModule(std::move(owned));
    ovrix::test::Gate releasing;
    ovrix::test::Gate mayReturn;
    module.onReleased = [&] {
        releasing.open();
        mayReturn.wait();
        log.add("module released returns");
    };
    ASSERT_TRUE(plugins.addPlugin(plugin).success);
    ASSERT_TRUE(camera->hasPendingStop()) << "the running camera is stopped for the module";

    test::runOnOwnThread([&] {
        std::thread platform([this] { camera->completeStop(true); });
        releasing.wait();
        std::thread app([this] {
            EXPECT_TRUE(plugins.removePlugin("input").success);
            log.add("removed");
        });
        // Give a removal that does not wait the time to return first.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        mayReturn.open();
        app.join();
        platform.join();
    });
    const Events events = eventsStartingWith(log, "module");
    EXPECT_EQ(events, (Events{"module released", "module released returns"}));
    const Events all = log.events();
    EXPECT_EQ(all.back(), "removed") << "the removal returned after the notice";

    // Nothing reaches the module of the removed plug-in any more.
    log.clear();
    services.pause();
    services.resume();
    EXPECT_TRUE(eventsStartingWith(log, "module").empty());
}

TEST_F(CameraServiceTest, UnregisteringStopsAndTearsTheRunningCameraDown) {
    startCamera();
    camera->answerAtOnce = true;
    services.unregisterService(ServiceIdentifier::Camera);
    EXPECT_EQ(cameraEvents(), (Events{"camera cancel async", "camera stop", "camera teardown"}));
    EXPECT_FALSE(camera->deliver(frameOfType(1, 0))) << "the frame handlers are gone";
}

TEST_F(CameraServiceTest, CompletionArrivingAfterTheServiceWentDoesNothing) {
    startCamera();
    services.unregisterService(ServiceIdentifier::Camera);
    ASSERT_TRUE(camera->hasPendingStop());
    log.clear();
    camera->completeStop(true);
    EXPECT_EQ(log.events(), Events{});
}

TEST_F(CameraServiceTest, UnregisteringWaitsForADeliveryOnAnotherThread) {
    registerCamera();
    FrameObserver observer("observer", log);
    ovrix::test::Gate inside;
    ovrix::test::Gate release;
    observer.onFrames = [&](std::vector<ManagedCameraFrame>&) {
        inside.open();
        release.wait();
    };
    service().addObserver(observer);
    camera->onFrames = [this](std::vector<ManagedCameraFrame>&) { log.add("platform side reached"); };

    test::runOnOwnThread([&] {
        std::thread delivery([this] { camera->deliver(frameOfType(1, 0)); });
        inside.wait();
        std::thread unregister([this] {
            services.unregisterService(ServiceIdentifier::Camera);
            log.add("unregistered");
        });
        // Give an unregistration that does not wait the time to destroy the service first.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        release.open();
        unregister.join();
        delivery.join();
    });
    EXPECT_EQ(eventsStartingWith(log, "platform side reached").size(), 1u);
    const Events events = log.events();
    EXPECT_EQ(events.back(), "unregistered");
}

TEST_F(CameraServiceTest, DeliveriesSubscriptionsAndLifecycleOnSeveralThreadsAtOnce) {
    // The camera thread delivers, the update thread ticks while an input plug-in delivers from
    // its prepareUpdate, and the app's thread subscribes short-lived observers and stops and
    // starts the services. A ThreadSanitizer build reports any unguarded state; an observer
    // called after its removal returned would be used after it was destroyed.
    startCamera();
    camera->answerAtOnce = true;
    plugins.resume(0);
    CameraService& road = service();
    LoggingInputModule* module = nullptr;
    auto input = inputPlugin(module);
    module->registerNotifyNewUnmanagedCameraFramesHandler(
        [&road](const std::vector<CameraFrame>& frames) { road.newUnmanagedCameraFramesAvailable(frames); });
    long inputFrame = 1000;
    input->onPrepareUpdate = [&] { module->deliver({frameOfType(++inputFrame, 0)}); };
    ASSERT_TRUE(plugins.addPlugin(input).success);
    constexpr int kRounds = 200;

    test::runOnOwnThread([&] {
        std::thread platform([&] {
            for (int i = 0; i < kRounds; ++i) {
                camera->deliver(std::vector<CameraFrame>{frameOfType(i, 1), frameOfType(i, 0)});
            }
        });
        std::thread update([&] {
            for (int i = 0; i < kRounds; ++i) {
                plugins.preparePluginUpdates();
                services.update();
            }
        });
        std::thread app([&] {
            for (int i = 0; i < kRounds; ++i) {
                FrameObserver observer("observer", log);
                road.addObserver(observer);
                if (i % 20 == 0) {
                    services.pause();
                    services.resume();
                }
                road.removeObserver(observer);
            }
        });
        platform.join();
        update.join();
        app.join();
    });
    EXPECT_EQ(eventsStartingWith(log, "input frame 1001").size(), 1u);
}

TEST_F(CameraServiceTest, PlatformAndInputPluginDeliveringAtOnceDoNotWaitForEachOther) {
    // The platform camera's last frames still arrive on the camera thread while the input
    // plug-in already delivers from its prepareUpdate, inside the plug-in manager's lock. The
    // camera thread is inside the camera road and then waits for that lock; the update
    // thread's frames must pass the road meanwhile.
    test::ComponentParameters component;
    auto bridge = std::make_shared<UniversalCameraInterface>(component);
    bridge->setStartHandler([](std::function<void(bool)> completion) { completion(true); });
    bridge->setStopHandler([](std::function<void(bool)> completion) { completion(true); });
    factory.camera = bridge;
    registerCamera();
    services.resume();
    plugins.resume(0);

    // The camera thread passes this observer before it reaches the plug-in manager.
    FrameObserver gatekeeper("gatekeeper", log);
    service().removeObserver(static_cast<CameraServiceObserver&>(plugins));
    service().addObserver(gatekeeper);
    service().addObserver(static_cast<CameraServiceObserver&>(plugins));

    ovrix::test::Gate updateHoldsManager;
    ovrix::test::Gate cameraInRoad;
    std::thread::id updateThread;
    gatekeeper.onFrames = [&](std::vector<ManagedCameraFrame>&) {
        if (std::this_thread::get_id() != updateThread) {
            cameraInRoad.open();
        }
    };

    LoggingInputModule* module = nullptr;
    auto input = inputPlugin(module);
    // What the platform component does: the module's frames take the camera road.
    module->registerNotifyNewUnmanagedCameraFramesHandler(
        [&bridge](const std::vector<CameraFrame>& frames) { bridge->notifyNewCameraFrames(frames); });
    bool first = true;
    input->onPrepareUpdate = [&] {
        if (!first) return;
        first = false;
        updateThread = std::this_thread::get_id();
        updateHoldsManager.open();
        cameraInRoad.wait();
        module->deliver({frameOfType(20, 0)});
    };
    ASSERT_TRUE(plugins.addPlugin(input).success);
    ASSERT_TRUE(plugins.addPlugin(std::make_shared<RecordingPlugin>("viewer", log)).success);

    test::runOnOwnThread([&] {
        std::thread update([this] { plugins.preparePluginUpdates(); });
        updateHoldsManager.wait();
        std::thread platform([&bridge] { bridge->notifyNewCameraFrames({frameOfType(10, 0)}); });
        platform.join();
        update.join();
    });

    const Events viewer = eventsStartingWith(log, "viewer frame ");
    EXPECT_EQ(viewer.size(), 2u);
}

}  // namespace
}  // namespace ovrix::universal_sdk
