// The engine service's processing step on one thread: what it waits for before its first state,
// the order of commands, trackers and state, the alignment pose the trackers get, the frames the
// trackers read, the state record, low power and recognition only, and the recognition passes
// that deliveries start.
#include "engine/service/PaviskIr3dService.h"

#include "engine/compute/ComputeEngine.h"
#include "engine/compute/pool/ThreadPool.h"
#include "engine/image_tracking/SharedTrackingData.h"
#include "engine/loader/MapManager.h"
#include "engine/service/PvBaseCommandFactory.h"
#include "engine/service/RecognizerService.h"
#include "tests/engine/service/support/ScriptedTrackers.h"
#include "tests/engine/service/support/ServiceProbes.h"
#include "tests/engine/service/support/StepScene.h"

#include <gtest/gtest.h>

#include <TooN/so3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace keldra {
namespace {

using test::HookTracker;
using test::StateRecorder;
using test::TestCommand;

// Each test gets a fresh service built with true, with the recorder registered and a journal that
// commands, trackers and the state callback all append to, so one vector shows the order of their
// calls. The mask and region the tests check are read through SharedTrackingData::get_instance(),
// which outlives the fixture.
class PaviskIr3dServiceStep : public ::testing::Test {
protected:
    // Registered before any step, so every state the service delivers lands in recorder.states.
    PaviskIr3dServiceStep() { service.registerCallback(&recorder); }
    // The mask and region live beyond this fixture's service, so they are forgotten after each
    // test; otherwise the next test would start from this test's frame size.
    ~PaviskIr3dServiceStep() override { test::forgetProcessWideStepState(); }

    // Plays the camera thread: the service only receives the frames here, and nothing is tracked
    // or reported until the next processSync.
    void deliver(int width, int height, long id) {
        std::vector<ovrix::sdk::ManagedCameraFrame> frames = test::greyDelivery(width, height, id);
        service.newCameraFramesAvailable(frames);
    }
    // The tracker is pushed straight into trackerManager.trackers, so it runs at the next step
    // without any recognition. It shares the fixture's journal, noting "<name> run" there each
    // time it runs.
    std::shared_ptr<HookTracker> addTracker(const std::string& name, std::int64_t datasetId) {
        auto tracker = std::make_shared<HookTracker>(name, name, datasetId, journal);
        service.trackerManager.trackers.push_back(tracker);
        return tracker;
    }
    // The lambda captures this, so the command must run while the fixture lives. The command
    // writes its name into the same journal as trackers and states, which lets a test check the
    // order of all three.
    std::unique_ptr<PvBaseCommand> noting(const std::string& name) {
        return std::make_unique<TestCommand>([this, name] { journal.push_back(name); });
    }
    // A reference dynamic_cast throws std::bad_cast if collectionManager is not a MapManager, so
    // tests that activate datasets fail loudly instead of working on the wrong type.
    MapManager& datasets() { return dynamic_cast<MapManager&>(*service.collectionManager); }

    std::vector<std::string> journal;
    StateRecorder recorder;
    // Declared last, so it is destroyed first, before the recorder it was given and the journal
    // its trackers and commands write to.
    PaviskIr3dService service{true};
};

// The queued command and the state callback both wait for a frame with a known size; only then
// does one step run them in order: command, tracker, state.
TEST_F(PaviskIr3dServiceStep, NothingIsExecutedOrDeliveredBeforeAFrameOfKnownSize) {
    recorder.during = [this](State&) { journal.push_back("state"); };
    service.sendCommand(noting("command"));
    service.processSync();
    EXPECT_TRUE(recorder.states.empty());
    EXPECT_TRUE(journal.empty());

    // A delivery without a frame of positive size initialises nothing.
    deliver(0, 480, 1);
    // The command sent earlier is still queued rather than dropped: it runs at the first real step
    // further down.
    service.processSync();
    EXPECT_TRUE(journal.empty());

    deliver(640, 480, 2);
    // Added after the delivery but before the step, the tracker still runs in that step.
    addTracker("A", 1);
    service.processSync();
    EXPECT_EQ(journal, (std::vector<std::string>{"command", "A run", "state"}));
    const SharedTrackingData& shared = SharedTrackingData::get_instance();
    EXPECT_EQ(shared.mask.width, 640);
    EXPECT_EQ(shared.mask.height, 480);
}

TEST_F(PaviskIr3dServiceStep, TheFirstDeliverySizesTheMaskAndEmptiesTheTrackedRegion) {
    deliver(640, 480, 1);
    service.processSync();
    const SharedTrackingData& shared = SharedTrackingData::get_instance();
    EXPECT_EQ(shared.mask.width, 640);
    EXPECT_EQ(shared.mask.height, 480);
    // The expected region is built from the frame size, 640 by 480, with both extents negated.
    EXPECT_EQ(shared.region, (ovrix::sdk::Rectangle<int>{640, 480, -640, -480}));
    // All 640 * 480 = 307200 mask bytes must be zero after the first step.
    EXPECT_TRUE(std::all_of(shared.mask.data, shared.mask.data + 640 * 480, [](unsigned char v) { return v == 0; }));
    ASSERT_EQ(recorder.states.size(), 1u);
}

// Traced from the cases: 1280x720 with HD asked for is processed at full size while the mask is
// halved to 640x360; without HD both are 640x360; a 640x480 frame keeps its size for both, even
// with HD asked for.
TEST(PaviskIr3dServiceStepSizes, HdTrackingKeepsTheFrameSizeOnlyWhenAskedForAndWorthIt) {
    struct Case {
        bool hdRequested;
        int width;
        int height;
        Size processing;
        Size mask;
    };
    const Case cases[] = {
        {true, 1280, 720, {1280, 720}, {640, 360}},
        {false, 1280, 720, {640, 360}, {640, 360}},
        {true, 640, 480, {640, 480}, {640, 480}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + (c.hdRequested ? " HD" : ""));
        // A new service per case, but the mask is process-wide, so each case overwrites the
        // previous one; being a plain TEST, the state is forgotten by hand at the end.
        PaviskIr3dService service(true);
        service.setHDTracking(c.hdRequested);
        std::vector<ovrix::sdk::ManagedCameraFrame> frames = test::greyDelivery(c.width, c.height, 1);
        service.newCameraFramesAvailable(frames);
        service.processSync();
        // One camera in the delivery gives exactly one processing size entry.
        ASSERT_EQ(service.status.processingSizes.size(), 1u);
        EXPECT_EQ(service.status.processingSizes.begin()->second, c.processing);
        const SharedTrackingData& shared = SharedTrackingData::get_instance();
        EXPECT_EQ(shared.mask.width, c.mask.width);
        EXPECT_EQ(shared.mask.height, c.mask.height);
    }
    test::forgetProcessWideStepState();
}

// A tracker left in newlyRecognizedTargets is moved into the step before the trackers run, so it
// runs after the command and its dataset 1 appears in the state for frame 5.
TEST_F(PaviskIr3dServiceStep, TrackersRecognisedBeforeAStepRunInIt) {
    test::activate(datasets(), 1, test::oneMapCollection("map", false));
    recorder.during = [this](State&) { journal.push_back("state"); };
    auto recognised = std::make_shared<HookTracker>("R", "R_1", 1, journal);
    {
        // The same mutex that guards newlyRecognizedTargets on the recognition side, taken here
        // although only this thread touches the list.
        std::lock_guard<std::mutex> lock(service.trackerManager.mutex);
        service.trackerManager.newlyRecognizedTargets.emplace_back(1, recognised);
    }
    service.sendCommand(noting("command"));
    deliver(640, 480, 5);
    service.processSync();
    EXPECT_EQ(journal, (std::vector<std::string>{"command", "R run", "state"}));
    ASSERT_EQ(recorder.states.size(), 1u);
    EXPECT_EQ(recorder.states[0].targets.count(1), 1u);
    EXPECT_EQ(recorder.states[0].id, 5);
}

TEST_F(PaviskIr3dServiceStep, TrackersReadTheStepsCopyOfTheFramesWhateverIsDeliveredMeanwhile) {
    deliver(640, 480, 42);
    std::shared_ptr<HookTracker> tracker = addTracker("A", 1);
    std::vector<int> seenWidths;
    std::vector<std::int64_t> seenIds;
    tracker->onRun = [&](MultiFrame& frames) {
        // The camera thread's next delivery, while the trackers run.
        deliver(320, 240, 43);
        ASSERT_EQ(frames.keyFrames.size(), 1u);
        seenWidths.push_back(frames.keyFrames.front().getLevel(0).image.width);
        seenIds.push_back(frames.lastFrameId);
    };
    service.processSync();
    // The tracker saw width 640 and id 42, not the 320-wide frame 43 delivered during its run, so
    // the step works on its own copy of the frames.
    EXPECT_EQ(seenWidths, std::vector<int>{640});
    EXPECT_EQ(seenIds, std::vector<std::int64_t>{42});
    EXPECT_EQ(service.trackerManager.lastRunFrame.lastFrameId, 42);
    ASSERT_EQ(recorder.states.size(), 1u);
    EXPECT_EQ(recorder.states[0].id, 42);
}

// A second step with no new delivery does not rerun the tracker but still reports its target with
// the old id; traced: states 7, 7, 8 and two runs.
TEST_F(PaviskIr3dServiceStep, ADeliveryIsTrackedOnceAndItsResultReportedUntilTheNext) {
    deliver(640, 480, 7);
    addTracker("A", 1);
    service.processSync();
    service.processSync();
    EXPECT_EQ(journal, std::vector<std::string>{"A run"});
    deliver(640, 480, 8);
    service.processSync();
    EXPECT_EQ(journal, (std::vector<std::string>{"A run", "A run"}));
    ASSERT_EQ(recorder.states.size(), 3u);
    const std::int64_t expected[] = {7, 7, 8};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(recorder.states[i].id, expected[i]) << i;
        EXPECT_EQ(recorder.states[i].targets.count(1), 1u) << i;
    }
}

// Wall-clock microseconds since the epoch; the test multiplies by 1000 to compare in nanoseconds,
// matching a timescale of 1e9.
long long microsecondsNow() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

TEST_F(PaviskIr3dServiceStep, TheStateCarriesTheStepsTimeAndTheFrameIdOnlyWithTargets) {
    struct Case {
        long frameId;
        bool tracker;
        std::int64_t id;
    };
    // Frame 42 with a tracker reports id 42; without a tracker it reports -1; frame id 0 reports
    // -1 even with a tracker.
    const Case cases[] = {{42, true, 42}, {42, false, -1}, {0, true, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.frameId) + (c.tracker ? " with a tracker" : ""));
        // The fixture's service is reused across cases, so trackers and recorded states are reset
        // each pass.
        service.trackerManager.trackers.clear();
        recorder.states.clear();
        if (c.tracker) {
            addTracker("A_1", 5);
        }
        deliver(640, 480, c.frameId);
        const long long before = microsecondsNow() * 1000;
        service.processSync();
        const long long after = microsecondsNow() * 1000;
        ASSERT_EQ(recorder.states.size(), 1u);
        const State& state = recorder.states[0];
        EXPECT_EQ(state.timescale, 1000000000);
        EXPECT_GE(state.timestamp, before);
        EXPECT_LE(state.timestamp, after);
        // A timestamp that is a multiple of 1000 ns has only microsecond resolution.
        EXPECT_EQ(state.timestamp % 1000, 0);
        EXPECT_EQ(state.id, c.id);
        EXPECT_FALSE(state.hasCameraMatrix);
        if (c.tracker) {
            ASSERT_EQ(state.targets.count(5), 1u);
            EXPECT_EQ(state.targets.at(5).count("A_1"), 1u);
        } else {
            EXPECT_TRUE(state.targets.empty());
        }
    }
}

// The attitude is column-major: element (r, c) sits at 4 * c + r and the translation at 12 to 14,
// the same layout the state's cameraMatrix is checked in.
TEST_F(PaviskIr3dServiceStep, TheDeviceOrientationIsTheCameraMatrixWhileNoDatasetIsActive) {
    // A device turned 30 degrees about x, 0.25 right and 0.5 down, 1.5 above the ground.
    const TooN::Matrix<3, 3, float> turn = TooN::SO3<float>::exp(TooN::makeVector(0.5235988f, 0.0f, 0.0f)).get_matrix();
    auto attitude = std::make_unique<float[]>(16);
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            attitude[static_cast<std::size_t>(4 * c + r)] = turn(r, c);
        }
    }
    attitude[12] = 0.25f;
    attitude[13] = -0.5f;
    attitude[14] = 1.5f;
    attitude[15] = 1.0f;
    service.updateOrientation(std::move(attitude));
    ASSERT_TRUE(service.orientationPoseSet);

    deliver(640, 480, 1);
    service.processSync();
    ASSERT_EQ(recorder.states.size(), 1u);
    const State& state = recorder.states[0];
    ASSERT_TRUE(state.hasCameraMatrix);
    // The state is compared with the service's stored orientation pose rather than the raw
    // attitude, because the stored height differs: 1.5 / cos(30 degrees) is about 1.732.
    const TooN::Matrix<3, 3, float> rotation = service.orientationPose.get_rotation().get_matrix();
    const TooN::Vector<3, float> translation = service.orientationPose.get_translation();
    for (int c = 0; c < 3; ++c) {
        for (int r = 0; r < 3; ++r) {
            EXPECT_EQ(state.cameraMatrix[static_cast<std::size_t>(4 * c + r)], rotation(r, c)) << r << ", " << c;
        }
        EXPECT_EQ(state.cameraMatrix[static_cast<std::size_t>(4 * c + 3)], 0.0f) << c;
        EXPECT_EQ(state.cameraMatrix[static_cast<std::size_t>(12 + c)], translation[c]) << c;
    }
    EXPECT_EQ(state.cameraMatrix[15], 1.0f);
    EXPECT_FLOAT_EQ(translation[0], 0.25f);
    EXPECT_FLOAT_EQ(translation[1], -0.5f);
    // The height stretched by the 30 degrees between the device and the horizontal plane.
    EXPECT_NEAR(translation[2], 1.5f / std::cos(0.5235988f), 1e-5f);

    // Activating dataset 1 and stepping again without a delivery still yields a state, now without
    // a camera matrix.
    test::activate(datasets(), 1, test::oneMapCollection("map", false));
    service.processSync();
    ASSERT_EQ(recorder.states.size(), 2u);
    EXPECT_FALSE(recorder.states[1].hasCameraMatrix);
}

// A command executed from inside the state callback runs before executeCommandSync returns,
// between "state" and "state handled", instead of waiting or being queued.
TEST_F(PaviskIr3dServiceStep, ACommandExecutedFromTheCallbackRunsAtOnce) {
    recorder.during = [this](State&) {
        journal.push_back("state");
        service.executeCommandSync(noting("from the callback"));
        journal.push_back("state handled");
    };
    deliver(640, 480, 1);
    service.processSync();
    EXPECT_EQ(journal, (std::vector<std::string>{"state", "from the callback", "state handled"}));
}

TEST_F(PaviskIr3dServiceStep, AnAlignmentSentBeforeAStepReachesTheTrackersOfThatStep) {
    installCommandFactory(service);
    auto tracker = std::make_shared<test::ScriptedTracker>(TrackerType::ImageTarget, 1, "A");
    service.trackerManager.trackers.push_back(tracker);

    // Rz(30 degrees) scaled by 2, column-major as the application hands it over.
    const float angle = static_cast<float>(3.14159265358979323846 / 6.0);
    // Rz(30 degrees) scaled by 2: sent(0, 0) = 2 * 0.866 = 1.732 and sent(1, 0) = 2 * 0.5 = 1.0.
    ovrix::sdk::Matrix4 sent;
    sent(0, 0) = 2.0f * std::cos(angle);
    sent(0, 1) = -2.0f * std::sin(angle);
    sent(1, 0) = 2.0f * std::sin(angle);
    sent(1, 1) = 2.0f * std::cos(angle);
    sent(2, 2) = 2.0f;
    sent(0, 3) = 0.5f;
    sent(1, 3) = -1.0f;
    sent(2, 3) = 2.0f;
    service.sendCommand(service.getCommandFactory()->createUpdateAlignmentPoseCommand(sent));
    deliver(640, 480, 1);
    service.processSync();

    // The tracker receives the rotation with the scale of 2 divided out, so (0, 0) is 0.866, while
    // the translation 0.5, -1, 2 passes unchanged.
    ASSERT_EQ(tracker->script.runs, 1);
    const TooN::Matrix<3, 3, float> rotation = tracker->script.alignment.get_rotation().get_matrix();
    const float expected[3][3] = {{std::cos(angle), -std::sin(angle), 0.0f},
                                  {std::sin(angle), std::cos(angle), 0.0f},
                                  {0.0f, 0.0f, 1.0f}};
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            EXPECT_NEAR(rotation(r, c), expected[r][c], 1e-6f) << r << ", " << c;
        }
    }
    const TooN::Vector<3, float> translation = tracker->script.alignment.get_translation();
    EXPECT_EQ(translation[0], 0.5f);
    EXPECT_EQ(translation[1], -1.0f);
    EXPECT_EQ(translation[2], 2.0f);
}

// Traced from the cases: with no track modes, or only ImageTargetExtended, steps 0 and 2 deliver
// nothing and steps 1 and 3 do; any Instant mode makes every step deliver.
TEST(PaviskIr3dServiceStepLowPower, OnlyImageTargetsOrNothingTrackedSkipEveryOtherStep) {
    struct Case {
        const char* name;
        std::vector<TrackMode> modes;
        std::vector<bool> delivered;  // per step
    };
    const Case cases[] = {
        {"nothing tracked", {}, {false, true, false, true}},
        {"image targets", {TrackMode::ImageTargetExtended}, {false, true, false, true}},
        {"an instant map", {TrackMode::Instant}, {true, true, true, true}},
        {"image targets and an instant map",
         {TrackMode::ImageTargetExtended, TrackMode::Instant},
         {true, true, true, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PaviskIr3dService service(true);
        StateRecorder recorder;
        service.registerCallback(&recorder);
        service.setLowPowerMode(true);
        for (std::size_t i = 0; i < c.modes.size(); ++i) {
            // Track modes are keyed 1, 2 and so on, one per mode in the case.
            service.trackerManager.trackModes[static_cast<std::int64_t>(i + 1)] = c.modes[i];
        }
        // One delivery serves all four steps; later steps report from the same frames.
        std::vector<ovrix::sdk::ManagedCameraFrame> frames = test::greyDelivery(640, 480, 1);
        service.newCameraFramesAvailable(frames);
        for (std::size_t step = 0; step < c.delivered.size(); ++step) {
            const std::size_t statesBefore = recorder.states.size();
            const int stepIndexBefore = service.timingManager.stepIndex;
            service.processSync();
            const bool delivered = recorder.states.size() > statesBefore;
            EXPECT_EQ(delivered, c.delivered[step]) << "step " << step;
            // A skipped step leaves no trace in the step times.
            EXPECT_EQ(service.timingManager.stepIndex, c.delivered[step] ? (stepIndexBefore + 1) % 5 : stepIndexBefore)
                << "step " << step;
        }
    }
    test::forgetProcessWideStepState();
}

// With recognition only and no tracker, a step reports a state with no targets and id -1. Once a
// tracker exists, a step runs nothing, reports nothing and leaves the step index where it was.
TEST_F(PaviskIr3dServiceStep, RecognitionOnlyDeliversNoStateWhileATrackerIsActive) {
    service.setRecognitionOnly(true);
    deliver(640, 480, 3);
    service.processSync();
    ASSERT_EQ(recorder.states.size(), 1u);
    EXPECT_TRUE(recorder.states[0].targets.empty());
    EXPECT_EQ(recorder.states[0].id, -1);

    addTracker("A", 1);
    const int stepIndex = service.timingManager.stepIndex;
    service.processSync();
    EXPECT_EQ(recorder.states.size(), 1u);
    EXPECT_TRUE(journal.empty());  // the tracker does not run
    EXPECT_EQ(service.timingManager.stepIndex, stepIndex);
}

// A busy low-priority worker keeps passes waiting in the pool so they can be counted. Two
// deliveries leave one waiting "Recognize Task" with owner id 1, and none while a recognised
// target waits.
TEST(PaviskIr3dServiceStepRecognition, DeliveriesKeepOneRecognitionWaitingAndNoneWhileATargetWaits) {
    ThreadPool& pool = cmp::ComputeEngine::get_instance().getThreadPool();
    std::vector<std::string> journal;
    for (const bool targetWaiting : {false, true}) {
        SCOPED_TRACE(targetWaiting ? "a recognised target waits" : "nothing waits");
        // Built before the service in each case, so it is still busy when the service's end is
        // checked below.
        test::BusyLowPriorityWorker worker(pool);
        {
            // Scoped in its own block so the service is destroyed before the pool is checked for
            // leftover passes.
            PaviskIr3dService service(false);
            test::activate(dynamic_cast<MapManager&>(*service.collectionManager), 1,
                           test::oneMapCollection("object", true));
            if (targetWaiting) {
                service.trackerManager.newlyRecognizedTargets.emplace_back(
                    1, std::make_shared<test::RecordingTracker>("R", TrackerType::ImageTarget, 1, true, journal));
            }
            for (long id : {1, 2}) {
                std::vector<ovrix::sdk::ManagedCameraFrame> frames = test::greyDelivery(64, 48, id);
                service.newCameraFramesAvailable(frames);
            }
            const std::vector<PoolTask> passes = test::waitingRecognitionPasses(pool);
            if (targetWaiting) {
                EXPECT_TRUE(passes.empty());
            } else {
                ASSERT_EQ(passes.size(), 1u);
                EXPECT_EQ(passes[0].data->name, "Recognize Task");
                EXPECT_EQ(passes[0].data->ownerId, 1);
            }
        }
        // The service's end dropped the waiting pass.
        EXPECT_TRUE(test::waitingRecognitionPasses(pool).empty());
    }
    test::forgetProcessWideStepState();
}

}  // namespace
}  // namespace keldra
