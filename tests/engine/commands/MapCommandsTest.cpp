// Starting maps, resetting tracking, the alignment pose and the service's settings, through the
// commands that do it on a synchronous engine service.
#include "engine/map/MapCollection.h"
#include "engine/service/RecognizerService.h"
#include "engine/slam_init/ExtPoseInitializer.h"
#include "engine/slam_init/ExtPoseInitializerGeneric.h"
#include "engine/slam_init/GenericInitializer.h"
#include "engine/slam_init/InstantInitializer.h"
#include "engine/slam_init/SlamDescriptorInitializer.h"
#include "tests/engine/commands/support/CommandScene.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <TooN/se3.h>

#include <cmath>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>
#include <typeindex>
#include <vector>

namespace keldra {
namespace {

using test::CommandScene;

// Executes a start-map command and returns how often its completion ran.
int startMap(CommandScene& scene, long id, TrackMode mode) {
    // The tests read this after run to see how often the command called back; they expect 1 even
    // when the start is refused.
    int completions = 0;
    scene.run(scene.factory().createStartMapCommand(id, mode, [&completions] { ++completions; }));
    return completions;
}

// For each track mode that starts a map, a fresh scene checks the initialiser's exact type,
// dataset id and name, and what it was handed. It also checks that the new MapCollection is
// active, is the instant dataset and carries the mode.
TEST(StartMapCommand, MakesTheInitialiserOfTheTrackModeOverAFreshActiveCollection) {
    struct Case {
        TrackMode mode;
        std::type_index initializer;
        // What the initialiser was given besides the dataset and the name.
        std::function<bool(Initializer&, const std::shared_ptr<DatasetBase>&)> given;
    };
    // Instant initialisers are handed nothing more, so their check always passes.
    const auto nothing = [](Initializer&, const std::shared_ptr<DatasetBase>&) { return true; };
    // The reference cast throws std::bad_cast unless the initialiser derives from
    // SlamDescriptorInitializer, which gtest reports as a failure; otherwise it must have been
    // made sequential.
    const auto synchronous = [](Initializer& made, const std::shared_ptr<DatasetBase>&) {
        return dynamic_cast<SlamDescriptorInitializer&>(made).sequential;
    };
    // Pointer equality: the initialiser must hold the very collection registered under the id, not
    // another one.
    const auto collection = [](Initializer& made, const std::shared_ptr<DatasetBase>& dataset) {
        return dynamic_cast<GenericInitializer&>(made).mapCollection == dataset;
    };
    const std::vector<Case> cases = {
        {TrackMode::Instant, typeid(InstantInitializer), nothing},
        {TrackMode::InstantAlternative, typeid(InstantInitializer), nothing},
        {TrackMode::ExternalPose, typeid(ExtPoseInitializer), synchronous},
        {TrackMode::ExternalPoseGeneric, typeid(ExtPoseInitializerGeneric), collection},
        {TrackMode::TwoView, typeid(SlamDescriptorInitializer), synchronous},
        {TrackMode::Generic, typeid(GenericInitializer), collection},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        CommandScene scene;
        // The first start: no instant dataset yet, whose deactivation and destruction fail unseen.
        ovrix::test::LogCapture log(static_cast<uint32_t>(ovrix::common_code::LoggerLevelTag::Warning) |
                                    static_cast<uint32_t>(ovrix::common_code::LoggerLevelTag::Error));
        EXPECT_EQ(startMap(scene, 5, c.mode), 1);
        EXPECT_TRUE(log.lines().empty());
        const std::shared_ptr<Initializer> made = scene.trackerManager().initializer;
        ASSERT_NE(made, nullptr);
        Initializer& initializer = *made;
        // typeid on a reference to a polymorphic type yields the dynamic type, so this compares
        // the concrete class, not the base.
        EXPECT_EQ(std::type_index(typeid(initializer)), c.initializer);
        EXPECT_EQ(made->datasetId, 5);
        // The map a start makes has no name yet.
        EXPECT_EQ(made->getUniqueTargetName(), "instant");
        const std::shared_ptr<DatasetBase> dataset = scene.datasets().getDatasetForId(5);
        ASSERT_NE(std::dynamic_pointer_cast<MapCollection>(dataset), nullptr);
        EXPECT_TRUE(c.given(*made, dataset));
        EXPECT_EQ(scene.datasets().getActiveDatasets().count(5), 1u);
        EXPECT_EQ(scene.service.getDatasetIdInstant(), 5);
        EXPECT_EQ(scene.trackMode(5), c.mode);
    }
}

TEST(StartMapCommand, DiscardsThePreviousInstantDatasetEvenUnderTheSameId) {
    CommandScene scene;
    // A first instant map under 4, then an extended tracker of it, to see what a second start does
    // with trackers of the old dataset.
    ASSERT_EQ(startMap(scene, 4, TrackMode::Instant), 1);
    const std::shared_ptr<DatasetBase> first = scene.datasets().getDatasetForId(4);
    scene.addTracker("instant_0", 4, true);

    // Same id and mode again: a new dataset object replaces the first rather than reusing it.
    ASSERT_EQ(startMap(scene, 4, TrackMode::Instant), 1);
    const std::shared_ptr<DatasetBase> second = scene.datasets().getDatasetForId(4);
    EXPECT_NE(second, first);
    EXPECT_EQ(scene.datasets().getActiveDatasets().at(4), second);
    EXPECT_TRUE(scene.trackerNames().empty());
    // taken() moves the entries out, so only this second start's entries are seen: a stop of the
    // old tracker and no reset.
    EXPECT_EQ(scene.journal.taken(), std::vector<std::string>{"instant_0 stop"});

    ASSERT_EQ(startMap(scene, 6, TrackMode::Generic), 1);
    EXPECT_EQ(scene.datasets().getDatasetForId(4), nullptr);
    EXPECT_EQ(scene.trackMode(4), TrackMode::Instant) << "a track mode outlives its dataset";
    EXPECT_EQ(scene.service.getDatasetIdInstant(), 6);
}

// A track mode value that starts no map: the completion still runs and one error is logged, but
// the initialiser, the instant id, the datasets and the recorded modes stay as they were.
TEST(StartMapCommand, ATrackModeThatStartsNoMapChangesNothingButSaysSo) {
    CommandScene scene;
    ASSERT_EQ(startMap(scene, 4, TrackMode::Instant), 1);
    const std::shared_ptr<Initializer> initializer = scene.trackerManager().initializer;
    ovrix::test::LogCapture log(static_cast<uint32_t>(ovrix::common_code::LoggerLevelTag::Error));

    EXPECT_EQ(startMap(scene, 9, static_cast<TrackMode>(3)), 1);
    EXPECT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(scene.trackerManager().initializer, initializer);
    EXPECT_EQ(scene.service.getDatasetIdInstant(), 4);
    EXPECT_EQ(scene.datasets().getDatasetForId(9), nullptr);
    EXPECT_NE(scene.datasets().getDatasetForId(4), nullptr);
    EXPECT_FALSE(scene.trackMode(9).has_value());
}

// An instant map (mode 2), an image dataset whose extended tracking had started (mode 2) and one
// tracked as image targets (mode 15), each with a tracker, and an initialiser in progress.
class ResetScene : public CommandScene {
public:
    // Builds the state one reset must undo: dataset 1 started as an instant map with a journaling
    // CommandInitializer, image datasets 2 and 3, one tracker per dataset and a nonzero tracker
    // counter.
    ResetScene() {
        int started = 0;
        run(factory().createStartMapCommand(1, TrackMode::Instant, [&started] { ++started; }));
        EXPECT_EQ(started, 1);
        trackerManager().initializer = std::make_shared<test::CommandInitializer>(1, 1, journal);
        imageDataset(2);
        // Marks image dataset 2 as if its extended tracking had started, so expectReset can see
        // its mode go back.
        setTrackMode(trackerManager(), 2, TrackMode::Instant);
        imageDataset(3);
        addTracker("instant", 1, true);
        addTracker("extended", 2, true);
        addTracker("poster", 3);
        // 7 rather than 0, so the reset's return of the counter to 0 can be told apart from it
        // never having moved.
        trackerManager().creator.trackerCounter.store(7);
    }

    // Only dataset 1, the instant map, is gone. Image datasets 2 and 3 stay active and both return
    // to ImageTargetExtended, while dataset 1's recorded mode stays Instant.
    void expectReset() {
        EXPECT_EQ(datasets().getDatasetForId(1), nullptr);
        const auto active = datasets().getActiveDatasets();
        EXPECT_EQ(active.count(2), 1u);
        EXPECT_EQ(active.count(3), 1u);
        EXPECT_EQ(trackMode(1), TrackMode::Instant);
        EXPECT_EQ(trackMode(2), TrackMode::ImageTargetExtended);
        EXPECT_EQ(trackMode(3), TrackMode::ImageTargetExtended);
        // Trackers are reset in the order they were added, then the initialiser; it is reset
        // before it is dropped, and no tracker is stopped.
        EXPECT_EQ(journal.taken(),
                  (std::vector<std::string>{"instant reset", "extended reset", "poster reset", "initializer reset"}));
        EXPECT_TRUE(trackerNames().empty());
        EXPECT_EQ(trackerManager().initializer, nullptr);
        EXPECT_EQ(trackerManager().creator.trackerCounter.load(), 0);
    }
};

TEST(ResetCommand, DropsTrackingAndInstantMapsButKeepsImageDatasets) {
    ResetScene scene;
    int completions = 0;
    scene.run(scene.factory().createResetCommand([&completions] { ++completions; }));
    EXPECT_EQ(completions, 1);
    scene.expectReset();
}

// Switching low power mode on sets both the service status and the recognizer flag, and performs
// the same full reset.
TEST(ResetCommand, ComesAtOnceWithASwitchOfTheLowPowerMode) {
    ResetScene scene;
    scene.run(scene.factory().createSetLowPowerModeCommand(true));
    EXPECT_TRUE(scene.service.status.lowPower.load());
    EXPECT_TRUE(scene.service.recognizerService->lowPowerMode.load());
    scene.expectReset();
}

// A column-major matrix of the rotation about z by `degrees` scaled by `scale`, and translation t.
ovrix::sdk::Matrix4 scaledRotationZ(float degrees, float scale, float tx, float ty, float tz) {
    const float a = degrees * static_cast<float>(M_PI) / 180.0f;
    ovrix::sdk::Matrix4 m;
    // With scale 2 and 30 degrees the first row is about (1.732, -1, 0), of length 2; normalising
    // it gives the unscaled row (0.866, -0.5, 0).
    m(0, 0) = scale * std::cos(a);
    m(0, 1) = -scale * std::sin(a);
    m(1, 0) = scale * std::sin(a);
    m(1, 1) = scale * std::cos(a);
    m(2, 2) = scale;
    m(0, 3) = tx;
    m(1, 3) = ty;
    m(2, 3) = tz;
    return m;
}

TooN::SE3<float> alignmentPoseOf(CommandScene& scene) {
    std::shared_lock<std::shared_mutex> lock(scene.service.alignmentPoseLock);
    return scene.service.alignmentPose;
}

// Compares the rotation within 1e-6, since the command rebuilds it from normalised rows, and the
// translation exactly, since it is taken unchanged; the bottom row is never compared.
void expectPose(const TooN::SE3<float>& pose, const ovrix::sdk::Matrix4& expected) {
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            EXPECT_NEAR(pose.get_rotation().get_matrix()(r, c), expected(r, c), 1e-6f) << r << ", " << c;
        }
        EXPECT_EQ(pose.get_translation()[r], expected(r, 3)) << r;
    }
}

// A scaled rotation yields the pose of the unscaled one, a set bottom row is ignored, and
// Matrix4(), which these tests treat as the identity, yields the identity pose.
TEST(UpdateAlignmentPoseCommand, TakesTheRotationsRowsOrthonormalAndTheLastColumn) {
    CommandScene scene;
    scene.run(scene.factory().createUpdateAlignmentPoseCommand(scaledRotationZ(30.0f, 2.0f, 0.5f, -1.0f, 2.0f)));
    const ovrix::sdk::Matrix4 expected = scaledRotationZ(30.0f, 1.0f, 0.5f, -1.0f, 2.0f);
    expectPose(alignmentPoseOf(scene), expected);

    ovrix::sdk::Matrix4 bottomRowSet = scaledRotationZ(-45.0f, 1.0f, 1.0f, 2.0f, 3.0f);
    bottomRowSet(3, 0) = 5.0f;
    bottomRowSet(3, 3) = 9.0f;
    scene.run(scene.factory().createUpdateAlignmentPoseCommand(bottomRowSet));
    expectPose(alignmentPoseOf(scene), scaledRotationZ(-45.0f, 1.0f, 1.0f, 2.0f, 3.0f));

    scene.run(scene.factory().createUpdateAlignmentPoseCommand(ovrix::sdk::Matrix4()));
    expectPose(alignmentPoseOf(scene), ovrix::sdk::Matrix4());
}

// Each refused matrix still completes once and leaves the pose set first; since none replaces it,
// every case compares against that one pose in the same scene.
TEST(UpdateAlignmentPoseCommand, RowsThatMakeNoRotationKeepThePreviousPose) {
    CommandScene scene;
    const ovrix::sdk::Matrix4 previous = scaledRotationZ(30.0f, 1.0f, 0.5f, -1.0f, 2.0f);
    scene.run(scene.factory().createUpdateAlignmentPoseCommand(previous));
    // Row 1 copies row 0's first two entries and both third entries are 0, so the rows are equal
    // and no orthonormal basis can be made of them.
    ovrix::sdk::Matrix4 collinear = previous;
    collinear(1, 0) = collinear(0, 0);
    collinear(1, 1) = collinear(0, 1);
    ovrix::sdk::Matrix4 notNumbers = previous;
    notNumbers(2, 2) = std::nanf("");
    // Scale 0 zeroes every rotation row. Scale -1 negates every scaled entry, giving determinant
    // -1, a reflection. Their translations of 7 must not be taken over either.
    const std::vector<std::pair<const char*, ovrix::sdk::Matrix4>> refused = {
        {"a zero rotation", scaledRotationZ(10.0f, 0.0f, 7.0f, 7.0f, 7.0f)},
        {"collinear rows", collinear},
        {"not numbers", notNumbers},
        {"a mirror", scaledRotationZ(10.0f, -1.0f, 7.0f, 7.0f, 7.0f)},
    };
    for (const auto& [what, matrix] : refused) {
        SCOPED_TRACE(what);
        int completions = 0;
        scene.run(scene.factory().createUpdateAlignmentPoseCommand(matrix, [&completions] { ++completions; }));
        EXPECT_EQ(completions, 1);
        expectPose(alignmentPoseOf(scene), previous);
    }
}

TEST(SettingCommands, ReachTheServiceAndTheRecognizer) {
    CommandScene scene;
    // Both HD flags are on first, so the later command shows that turning HD recognition off
    // clears the cycle flag too.
    scene.service.recognizerService->setHDRecognition(true, true);
    std::vector<ReturnStatus> budgets;
    const auto budget = [&budgets](ReturnStatus status) { budgets.push_back(std::move(status)); };
    PvBaseCommandFactory& factory = scene.factory();

    // Budgets are stored as given, -1 included, and each answers success with an empty message.
    scene.run(factory.createSetTimeBudgetCommand(20.0f, budget));
    EXPECT_EQ(scene.service.timingManager.budget.load(), 20.0f);
    scene.run(factory.createSetTimeBudgetCommand(-1.0f, budget));
    EXPECT_EQ(scene.service.timingManager.budget.load(), -1.0f);
    ASSERT_EQ(budgets.size(), 2u);
    for (const ReturnStatus& status : budgets) {
        EXPECT_TRUE(status.success);
        EXPECT_EQ(status.message, "");
    }

    scene.run(factory.createSetHDRecognitionCommand(false));
    EXPECT_FALSE(scene.service.recognizerService->hdRecognition.load());
    EXPECT_FALSE(scene.service.recognizerService->hdRecognitionCycle.load());

    int completions = 0;
    const auto counted = [&completions] { ++completions; };
    scene.run(factory.createSetRecognitionOnlyCommand(true, counted));
    scene.run(factory.createSetHDTrackingCommand(true, counted));
    scene.run(factory.createSetInstantTrackingPlaneOrientationCommand(90.0, counted));
    EXPECT_EQ(completions, 3);
    EXPECT_TRUE(scene.service.status.recognitionOnly.load());
    EXPECT_TRUE(scene.service.status.hdTrackingRequested.load());
    EXPECT_EQ(scene.service.status.planeOrientation.load(), 90.0f);
}

TEST(UpdateOrientationCommand, HandsTheMatrixOnAndWithoutOneOnlyCompletes) {
    CommandScene scene;
    const std::shared_ptr<test::CommandTracker> tracker = scene.addTracker("instant", 1, true);
    auto matrix = std::make_unique<float[]>(16);
    for (int i = 0; i < 16; ++i) {
        matrix[i] = static_cast<float>(i + 1);
    }
    int completions = 0;
    scene.run(scene.factory().createUpdateOrientationCommand(std::move(matrix), [&completions] { ++completions; }));
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(scene.journal.taken(), std::vector<std::string>{"instant orientation"});
    EXPECT_TRUE(scene.service.orientationPoseSet);

    // No matrix: the completion runs but no tracker is asked, so the journal stays empty after the
    // earlier take.
    scene.run(scene.factory().createUpdateOrientationCommand(nullptr, [&completions] { ++completions; }));
    EXPECT_EQ(completions, 2);
    EXPECT_TRUE(scene.journal.taken().empty());
}

}  // namespace
}  // namespace keldra
