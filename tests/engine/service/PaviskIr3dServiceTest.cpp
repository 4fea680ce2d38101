// The engine service on one thread: its command queue and drain, its creation, the alignment
// pose reaching recognition, its reset and low-power switch, stopping recognition, the render
// hooks, statistics and its reconstruction's diagnostic view.
#include "engine/service/PaviskIr3dService.h"

#include "engine/compute/ComputeEngine.h"
#include "engine/compute/pool/ThreadPool.h"
#include "engine/diagnostics/InternalStats.h"
#include "engine/diagnostics/StatsFrameDataEntry.h"
#include "engine/diagnostics/StatsPointCloudEvolutionEntry.h"
#include "engine/image_tracking/SharedTrackingData.h"
#include "engine/planes/ReconstructionService.h"
#include "engine/service/RecognitionTask.h"
#include "engine/service/RecognizerService.h"
#include "tests/engine/service/support/ServiceDoubles.h"
#include "tests/support/Gate.h"

#include <gtest/gtest.h>

#include <TooN/so3.h>

#include <algorithm>
#include <cmath>
#include <future>
#include <memory>
#include <string>
#include <vector>

namespace keldra {
namespace {

using test::RecordingReconstruction;
using test::RecordingTracker;
using test::TestCommand;

// Each test gets a fresh service built with true, which the lifetime test shows ends up as
// status.synchronous, and an empty journal that commands made by noting write into.
class PaviskIr3dServiceTest : public ::testing::Test {
protected:
    // A command that notes `name` when executed and "~name" when destroyed.
    std::unique_ptr<PvBaseCommand> noting(const std::string& name, std::function<void()> more = {}) {
        // The destroy hook shows when the service lets go of a command, not just when it ran it: a
        // command that is executed and then released leaves "name" and then "~name".
        return std::make_unique<TestCommand>(
            [this, name, more] {
                // The name goes in before more runs, so a command that sends or executes another
                // is always noted ahead of it.
                journal.push_back(name);
                if (more) {
                    more();
                }
            },
            [this, name] { journal.push_back("~" + name); });
    }

    // Declared before service, so it is destroyed after it: commands the service still holds at
    // teardown, such as the one the low-power test leaves queued, can still note "~name" here.
    std::vector<std::string> journal;
    PaviskIr3dService service{true};
};

// Traced: first, second and third are queued in that order, and second's send appends its command
// behind third, so the same drain runs it fourth. Each command is destroyed before the next one
// runs, and the null send leaves no trace.
TEST_F(PaviskIr3dServiceTest, TheDrainExecutesCommandsInSendingOrderWithWhatTheySendMeanwhile) {
    service.sendCommand(noting("first"));
    service.sendCommand(noting("second", [this] { service.sendCommand(noting("sent by second")); }));
    service.sendCommand(nullptr);  // ignored
    service.sendCommand(noting("third"));
    EXPECT_TRUE(journal.empty());  // sending executes nothing

    service.drainCommandQueue();
    EXPECT_EQ(journal, (std::vector<std::string>{"first", "~first", "second", "~second", "third", "~third",
                                                 "sent by second", "~sent by second"}));
    // The command sent during the drain was taken too, so one drain empties the queue even of work
    // added while it ran.
    EXPECT_TRUE(service.commandQueue.empty());
    journal.clear();
    // Draining an empty queue does nothing.
    service.drainCommandQueue();
    EXPECT_TRUE(journal.empty());
}

// executeCommandSync called from inside a running command neither queues nor waits: inner runs and
// is released before outer is released, whether outer was itself executed at once or taken from
// the queue.
TEST_F(PaviskIr3dServiceTest, ACommandExecutingAnotherAtOnceRunsItInsideItself) {
    const auto outer = [this] {
        return noting("outer", [this] { service.executeCommandSync(noting("inner")); });
    };
    service.executeCommandSync(outer());
    EXPECT_EQ(journal, (std::vector<std::string>{"outer", "inner", "~inner", "~outer"}));

    journal.clear();
    service.sendCommand(outer());
    service.drainCommandQueue();
    EXPECT_EQ(journal, (std::vector<std::string>{"outer", "inner", "~inner", "~outer"}));

    journal.clear();
    // A null command is dropped without running anything.
    service.executeCommandSync(nullptr);
    EXPECT_TRUE(journal.empty());
}

// Commands that were queued but never drained are destroyed with the service and never executed.
// The journal sits outside the block so it outlives the service that fills it.
TEST(PaviskIr3dServiceLifetime, DestroyingTheServiceDestroysQueuedCommandsUnexecuted) {
    std::vector<std::string> journal;
    {
        std::unique_ptr<PaviskIr3dInterface> service = PaviskIr3dInterface::createPaviskIr3dService(true);
        for (const char* name : {"a", "b"}) {
            const std::string tag = name;
            service->sendCommand(std::make_unique<TestCommand>([&journal, tag] { journal.push_back(tag); },
                                                               [&journal, tag] { journal.push_back("~" + tag); }));
        }
        // The factory hands out a PaviskIr3dService, so its fields can be checked through the
        // interface pointer.
        auto* engine = dynamic_cast<PaviskIr3dService*>(service.get());
        ASSERT_NE(engine, nullptr);
        EXPECT_TRUE(engine->status.synchronous);
        // getCommandFactory returns the raw pointer of the factory the service owns.
        EXPECT_EQ(engine->getCommandFactory(), engine->commandFactory.get());
    }
    // Only the set of releases is checked, not their order.
    std::sort(journal.begin(), journal.end());
    EXPECT_EQ(journal, (std::vector<std::string>{"~a", "~b"}));
}

TEST_F(PaviskIr3dServiceTest, TheAlignmentPoseReachesRecognitionsQuery) {
    // The pose starts as something other than the identity (0.3 rad about x, translation 9, 9, 9),
    // which proves the provider wrote the pose rather than leaving it as it was.
    TooN::SE3<float> seen(TooN::SO3<float>(TooN::makeVector(0.3f, 0.0f, 0.0f)), TooN::makeVector(9.0f, 9.0f, 9.0f));
    service.recognizerService->alignmentPoseProvider(seen);
    EXPECT_LT(TooN::norm(seen.ln()), 1e-6f);  // the identity before any update

    // A rotation of 30 degrees about z gives cos 0.866 and sin 0.5 in the upper left block of the
    // expected matrix. The translation (1, 2, 3) is checked as r + 1 for row r.
    const float angle = static_cast<float>(3.14159265358979323846 / 6.0);  // 30 degrees
    const TooN::SE3<float> alignment(TooN::SO3<float>(TooN::makeVector(0.0f, 0.0f, angle)),
                                     TooN::makeVector(1.0f, 2.0f, 3.0f));
    service.updateAlignmentPose(alignment);
    service.recognizerService->alignmentPoseProvider(seen);
    const TooN::Matrix<3, 3, float> rotation = seen.get_rotation().get_matrix();
    const float expected[3][3] = {{std::cos(angle), -std::sin(angle), 0.0f},
                                  {std::sin(angle), std::cos(angle), 0.0f},
                                  {0.0f, 0.0f, 1.0f}};
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            EXPECT_NEAR(rotation(r, c), expected[r][c], 1e-6f);
        }
        EXPECT_FLOAT_EQ(seen.get_translation()[r], static_cast<float>(r + 1));
    }
}

TEST_F(PaviskIr3dServiceTest, ResettingForgetsTrackerNumbersSizesThresholdsAndTheStepState) {
    // Puts state into every place a reset must clear: the tracker counter, a processing size and
    // thresholds at key 1, the size flag, the frame step state and one delivered keyframe.
    const auto dirty = [this] {
        service.trackerManager.creator.trackerCounter = 5;
        service.status.processingSizes[1] = Size{640, 360};
        service.status.detectionThresholds[1] = {9, 9, 9, 9};
        service.status.sizeChanged = true;
        MultiFrame& frames = service.trackerManager.multiFrame;
        frames.hasFrames = true;
        frames.lastFrameId = 42;
        frames.widestFrame = 1280;
        frames.keyFrames.emplace_back();
    };
    const auto expectClean = [this] {
        EXPECT_EQ(service.trackerManager.creator.trackerCounter.load(), 0);
        EXPECT_TRUE(service.status.processingSizes.empty());
        EXPECT_TRUE(service.status.detectionThresholds.empty());
        EXPECT_FALSE(service.status.sizeChanged);
        const MultiFrame& frames = service.trackerManager.multiFrame;
        EXPECT_FALSE(frames.hasFrames);
        EXPECT_EQ(frames.lastFrameId, -1);
        EXPECT_EQ(frames.widestFrame, 0);
        EXPECT_EQ(frames.keyFrames.size(), 1u);  // the delivery stays; only the step state goes
    };
    dirty();
    service.reconstructionService.reset();
    // With no reconstruction, the reset still clears everything else.
    service.resetService();  // without a reconstruction
    expectClean();

    auto reconstruction = std::make_shared<RecordingReconstruction>();
    service.reconstructionService = reconstruction;
    // Empties the keyframe list first so that dirty leaves exactly one keyframe, the count
    // expectClean requires.
    service.trackerManager.multiFrame.keyFrames.clear();
    dirty();
    service.resetService();
    expectClean();
    // A reconstruction that is present is reset exactly once per service reset.
    EXPECT_EQ(reconstruction->resets, 1);
}

// Switching on and switching off both set the flag on the service and on its recognizer, and both
// reset the tracker counter and sizes inside the call itself. The command queued beforehand stays
// queued, neither run nor released.
TEST_F(PaviskIr3dServiceTest, SwitchingLowPowerResetsAtOnceWhateverIsQueued) {
    service.sendCommand(noting("queued"));
    for (const bool on : {true, false}) {
        // The state is dirtied again each round, so switching off is shown to reset too, not just
        // switching on.
        service.trackerManager.creator.trackerCounter = 3;
        service.status.processingSizes[1] = Size{640, 360};
        service.setLowPowerMode(on);
        EXPECT_EQ(service.status.lowPower.load(), on);
        EXPECT_EQ(service.recognizerService->lowPowerMode.load(), on);
        EXPECT_EQ(service.trackerManager.creator.trackerCounter.load(), 0);
        EXPECT_TRUE(service.status.processingSizes.empty());
    }
    EXPECT_TRUE(journal.empty());
    EXPECT_FALSE(service.commandQueue.empty());
}

// A recognition pass is told apart from other pool work by its data type alone.
bool isRecognitionPass(const PoolTask& task) {
    return task.data->type == RecognitionTask::kType;
}

// Copies the Low queue under its own lock, giving a snapshot the pool's workers cannot change
// while the test reads it.
std::vector<PoolTask> waitingAtPriorityTwo(ThreadPool& pool) {
    BlockingPriorityQueue<PoolTask>& queue = pool.queues[static_cast<std::size_t>(TaskPriority::Low)];
    std::lock_guard<std::mutex> lock(queue.mutex);
    return std::vector<PoolTask>(queue.queue.begin(), queue.queue.end());
}

TEST(PaviskIr3dServiceRecognition, StoppingOrDestroyingTheServiceLeavesNoRecognitionTaskQueued) {
    ThreadPool& pool = cmp::ComputeEngine::get_instance().getThreadPool();
    for (const bool destroy : {false, true}) {
        SCOPED_TRACE(destroy ? "destroyed" : "stopped");
        ovrix::test::Gate busy;
        ovrix::test::Gate release;
        // Holds the Low worker busy until release opens, so the pass queued below stays waiting
        // where the snapshot can see it.
        std::future<void> blocker = pool.enqueue(TaskPriority::Low, 0, -1, [&] {
            busy.open();
            release.wait();
        });
        busy.wait();
        // false builds a service that is not synchronous, so the pass goes to the pool.
        auto service = std::make_unique<PaviskIr3dService>(false);
        // Kept apart from the service so its flags can still be read after the service is
        // destroyed.
        const std::shared_ptr<RecognizerService> recognizer = service->recognizerService;
        RecognitionTask::queueRecognition(pool, recognizer, false);
        std::vector<PoolTask> waiting = waitingAtPriorityTwo(pool);
        ASSERT_EQ(std::count_if(waiting.begin(), waiting.end(), isRecognitionPass), 1);
        EXPECT_EQ(waiting.front().data->name, "Recognize Task");
        EXPECT_EQ(waiting.front().data->ownerId, 1);
        waiting.clear();

        // Both the explicit stop and destruction must drop the waiting pass and leave recognition
        // stopped.
        if (destroy) {
            service.reset();
        } else {
            service->stopRecognitionService();
        }
        waiting = waitingAtPriorityTwo(pool);
        EXPECT_EQ(std::count_if(waiting.begin(), waiting.end(), isRecognitionPass), 0);
        EXPECT_TRUE(recognizer->recognitionStopped.load());
        EXPECT_FALSE(recognizer->shouldRunRecognition());
        // The blocker captures busy and release by reference, so it must finish before they go out
        // of scope at the end of the round; this also frees the worker for the next round.
        release.open();
        blocker.wait();
    }
}

// A, built with true, is the only tracker prepared for the next frame, while B, built with false,
// still gets pause and resume. Mode 0 prepares in startRender, mode 1 in endRender, and neither
// mode prepares in both.
TEST_F(PaviskIr3dServiceTest, TheRenderHookModeChoosesWhichHookPreparesTheActiveTrackers) {
    service.trackerManager.trackers = {
        std::make_shared<RecordingTracker>("A", TrackerType::ImageTarget, 1, true, journal),
        std::make_shared<RecordingTracker>("B", TrackerType::ImageTarget, 1, false, journal),
    };
    for (const int mode : {0, 1}) {
        SCOPED_TRACE(mode);
        service.renderHookMode = mode;
        journal.clear();
        service.startRender();
        EXPECT_EQ(journal, mode == 0 ? std::vector<std::string>{"A prepareForNextFrame"} : std::vector<std::string>{});
        journal.clear();
        service.endRender();
        EXPECT_EQ(journal, mode == 1 ? std::vector<std::string>{"A prepareForNextFrame"} : std::vector<std::string>{});
    }
    journal.clear();
    service.pauseRender();
    service.resumeRender();
    // Pausing and resuming reach every tracker in list order, whatever the mode.
    EXPECT_EQ(journal, (std::vector<std::string>{"A pauseRender", "B pauseRender", "A resumeRender",
                                                 "B resumeRender"}));
}

TEST_F(PaviskIr3dServiceTest, StatisticsGetAFrameRecordAndThePlaneStatisticsByTheDetectionMode) {
    service.trackerManager.trackers = {
        std::make_shared<RecordingTracker>("A", TrackerType::ImageTarget, 1, true, journal)};
    {
        // The reconstruction is set aside and put back, so the cases below run on the service's
        // own one.
        const std::shared_ptr<ReconstructionInterface> own = service.reconstructionService;
        service.reconstructionService.reset();
        InternalStats stats;
        service.updateInternalStats(stats);  // no reconstruction
        // Without a reconstruction, the stats still get one frame record and reach each tracker,
        // but they get no point-cloud entry.
        EXPECT_EQ(stats.frameData.size(), 1u);
        EXPECT_TRUE(stats.pointCloudEvolution.empty());
        EXPECT_EQ(journal, std::vector<std::string>{"A updateInternalStats"});
        service.reconstructionService = own;
    }
    // The service's own reconstruction: a run's statistics carry time 0 and its gravity, cleared
    // ones time -1 and gravity 0; earlier entries keep their time (7).
    struct Case {
        PlaneDetection::Mode mode;
        std::size_t evolutionBefore;
        std::vector<double> times;
        std::vector<float> lastGravity;
    };
    // Traced: Off with two entries keeps both at 7 and appends a cleared one (time -1, gravity 0),
    // while Off with none appends nothing. Planes with none appends one entry with time 0 and
    // gravity (0, 0, -1).
    const Case cases[] = {
        {PlaneDetection::Off, 0, {}, {}},
        {PlaneDetection::Off, 2, {7.0, -1.0}, {0, 0, 0}},
        {PlaneDetection::Planes, 0, {0.0}, {0, 0, -1}},
        {PlaneDetection::PlanesWithHulls, 2, {7.0, 0.0}, {0, 0, -1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.mode) + " with " + std::to_string(c.evolutionBefore));
        ASSERT_TRUE(service.reconstructionService->setPlaneDetectionMode(c.mode).success);
        InternalStats stats;
        // Earlier entries are marked with time 7 to tell them apart from what the update appends.
        stats.pointCloudEvolution.resize(c.evolutionBefore);
        for (InternalStats::PointCloudEvolutionEntry& entry : stats.pointCloudEvolution) {
            entry.planesStats.time = 7.0;
        }
        service.updateInternalStats(stats);
        EXPECT_EQ(stats.frameData.size(), 1u);
        std::vector<double> times;
        for (const InternalStats::PointCloudEvolutionEntry& entry : stats.pointCloudEvolution) {
            times.push_back(entry.planesStats.time);
        }
        EXPECT_EQ(times, c.times);
        // The gravity is only checked when there is a last entry.
        if (!stats.pointCloudEvolution.empty()) {
            EXPECT_EQ(stats.pointCloudEvolution.back().planesStats.gravity, c.lastGravity);
        }
    }
}

TEST_F(PaviskIr3dServiceTest, TheReconstructionsDiagnosticViewIsHandedOutOnlyWhenItHasOne) {
    // The service's own reconstruction offers it.
    auto* own = dynamic_cast<ReconstructionService*>(service.reconstructionService.get());
    ASSERT_NE(own, nullptr);
    // The service's own reconstruction is its own diagnostic view, and it starts with plane
    // detection off.
    EXPECT_EQ(service.getReconstructionDebugInterface(), own);
    EXPECT_EQ(own->getPlaneDetectionMode(), PlaneDetection::Off);
    service.reconstructionService = std::make_shared<test::PlainReconstruction>();
    // A reconstruction without the view gives null, while the recording double gives itself.
    EXPECT_EQ(service.getReconstructionDebugInterface(), nullptr);
    auto reconstruction = std::make_shared<RecordingReconstruction>();
    service.reconstructionService = reconstruction;
    EXPECT_EQ(service.getReconstructionDebugInterface(), reconstruction.get());
    // getCollectionManager hands back the service's collectionManager member.
    EXPECT_EQ(service.getCollectionManager(), service.collectionManager);
}

}  // namespace
}  // namespace keldra
