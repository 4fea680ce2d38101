/*
 * Checks how the camera bridge turns frame metadata into camera parameters and their change
 * handlers. It covers how the camera-to-surface corrected field of view follows the runtime's
 * surface size and angle, and which frame of a batch is evaluated. It also checks how control
 * calls, incoming frames and outgoing frames reach whatever handlers are installed on the bridge.
 * The fixture forwards each camera frame size to a runtime parameters object through a handler
 * registered in SetUp. Runtime surface changes reach the bridge only between connect and
 * disconnect, so tests that need them connect first.
 */
#include "sdk/runtime/bridges/UniversalCameraInterface.h"

#include "sdk/runtime/parameters/CameraParameters.h"
#include "sdk/runtime/parameters/RuntimeParametersInternal.h"
#include "tests/sdk/support/ComponentParameters.h"
#include "tests/support/RunOnOwnThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace ovrix::universal_sdk {
namespace {

using ovrix::sdk::CameraFrame;
using ovrix::sdk::CameraPosition;
using ovrix::sdk::CameraType;
using ovrix::sdk::ColorCameraFrameMetadata;
using ovrix::sdk::ColorSpace;
using ovrix::sdk::ManagedCameraFrame;
using ovrix::sdk::Size;
using Events = std::vector<std::string>;

// Builds grayscale metadata with every other argument fixed, so frames built here differ only in
// size, field of view and position.
ColorCameraFrameMetadata metadata(int width, int height, float fov, CameraPosition position = CameraPosition::Back) {
    return ColorCameraFrameMetadata(fov, Size<int>{width, height}, position, ColorSpace::Grayscale, 1000000000);
}

// The id fills two constructor arguments, so a frame in a batch can be told apart by it.
CameraFrame frameOfType(long id, CameraType type, const ColorCameraFrameMetadata& colorMetadata) {
    return CameraFrame(id, "camera", 0, type, id, colorMetadata, {});
}

// The runtime side as the SDK object wires it: the runtime module's parameters over the
// runtime bridge's, which follow the camera frame size.
class CameraBridgeTest : public testing::Test {
protected:
    // Runtime-module parameters; SetUp hands them to the component so the bridge can reach them.
    RuntimeParametersInternal runtime;
    test::ComponentParameters component;
    // Declared after component and before camera: the bridge is built from the component, and
    // camera is a reference into the bridge, so reordering these fields would use an unconstructed
    // object.
    UniversalCameraInterface bridge{component};
    CameraParametersInternal& camera = bridge.getInternalCameraParameters();

    void SetUp() override {
        component.runtime.setInternalRuntimeParameters(&runtime);
        // Handler id 1 feeds the frame size into the runtime; tests register their own handlers
        // under other ids so both are called.
        camera.addCameraFrameSizeChangedHandler(
            1, [this](const Size<int>& size) { runtime.cameraFrameSizeChanged(size); });
    }
};

// Connecting and setting a surface first means the first frame can produce a corrected field of
// view.
TEST_F(CameraBridgeTest, FirstFrameSetsEveryParameterOnceAndAnIdenticalFrameNone) {
    bridge.connect();
    runtime.setSurfaceSize(Size<int>{1280, 720});
    Events events;
    camera.addCameraFrameSizeChangedHandler(2, [&events](const Size<int>& size) {
        events.push_back("size " + std::to_string(size.width) + "x" + std::to_string(size.height));
    });
    camera.addHorizontalFovChangedHandler(2, [&events](float fov) { events.push_back("fov " + std::to_string(fov)); });
    camera.addCameraToSurfaceCorrectedFovChangedHandler(2, [&events](float) { events.push_back("corrected"); });
    camera.addCameraPositionChangedHandler(
        2, [&events](CameraPosition position) { events.push_back("position " + std::to_string(static_cast<int>(position))); });
    events.clear();  // The field of view is present from the start and was announced at once.

    // The first frame announces size, field of view, corrected field of view and position, in that
    // order; Back is printed as its integer value 1.
    bridge.evaluateNewFrameMetaData(metadata(1280, 720, 60.0f));
    EXPECT_EQ(events, (Events{"size 1280x720", "fov 60.000000", "corrected", "position 1"}));
    EXPECT_EQ(camera.getCameraPosition(), CameraPosition::Back);

    events.clear();
    // An identical frame changes no value, so no handler fires.
    bridge.evaluateNewFrameMetaData(metadata(1280, 720, 60.0f));
    EXPECT_TRUE(events.empty());

    // A change in height alone is a new size; its new aspect changes the scaling, which the
    // corrected field of view follows.
    bridge.evaluateNewFrameMetaData(metadata(1280, 960, 60.0f));
    EXPECT_EQ(events, (Events{"size 1280x960", "corrected"}));
}

// One surface and frame pair at one angle, with the corrected field of view expected for a 60
// degree camera.
struct CorrectionCase {
    Size<int> surface;
    Size<int> frame;
    float angle;
    float corrected;
};

// Lets the test framework print a failing case; the expected value is left out because the failure
// message already shows it.
std::ostream& operator<<(std::ostream& stream, const CorrectionCase& c) {
    return stream << "surface " << c.surface.width << "x" << c.surface.height << ", frame " << c.frame.width << "x"
                  << c.frame.height << ", angle " << c.angle;
}

class FieldOfViewCorrectionTest : public CameraBridgeTest, public testing::WithParamInterface<CorrectionCase> {};

// A 60 degree camera. At 0 and 180 degrees the vertical field of view of the frame is fitted to
// the surface height; at 90 and 270 the horizontal one, since the frame is turned.
TEST_P(FieldOfViewCorrectionTest, FitsTheFieldOfViewToTheSurface) {
    const CorrectionCase c = GetParam();
    // Connect before the surface changes so the runtime's size and angle reach the bridge.
    bridge.connect();
    runtime.setSurfaceSize(c.surface);
    runtime.setCameraToSurfaceAngle(c.angle);

    bridge.evaluateNewFrameMetaData(metadata(c.frame.width, c.frame.height, 60.0f));
    EXPECT_NEAR(camera.getCameraToSurfaceCorrectedFov(), c.corrected, 1e-3f);

    // Turned away and back after the frame: the same result.
    runtime.setCameraToSurfaceAngle(c.angle + 90.0f);
    runtime.setCameraToSurfaceAngle(c.angle);
    // The stored frame is re-evaluated on each angle change, so returning to the first angle
    // restores the first result.
    EXPECT_NEAR(camera.getCameraToSurfaceCorrectedFov(), c.corrected, 1e-3f);
}

// The values follow from covering the surface with the frame. For surface 1024x768 and frame
// 1280x720 at 0 degrees, the scale is max(1024/1280, 768/720) ≈ 1.067, so the 768 surface rows
// show 720 frame rows, and 2·atan(tan 30° · 720/1280) ≈ 35.98. At 90 degrees the turned 720x1280
// frame scales by max(1024/720, 768/1280) ≈ 1.422, and 768/1.422 = 540 gives 2·atan(tan 30° ·
// 540/1280) ≈ 27.38.
INSTANTIATE_TEST_SUITE_P(
    FourToThreeSurface, FieldOfViewCorrectionTest,
    testing::Values(CorrectionCase{{1024, 768}, {1280, 720}, 0.0f, 35.98340f},
                    CorrectionCase{{1024, 768}, {1280, 720}, 90.0f, 27.37793f},
                    CorrectionCase{{1024, 768}, {1280, 720}, 180.0f, 35.98340f},
                    CorrectionCase{{1024, 768}, {1280, 720}, 270.0f, 27.37793f},
                    CorrectionCase{{1024, 768}, {640, 480}, 0.0f, 46.82645f},
                    CorrectionCase{{1024, 768}, {640, 480}, 90.0f, 35.98340f},
                    CorrectionCase{{1024, 768}, {640, 480}, 180.0f, 46.82645f},
                    CorrectionCase{{1024, 768}, {640, 480}, 270.0f, 35.98340f},
                    CorrectionCase{{768, 1024}, {1280, 720}, 0.0f, 35.98340f},
                    CorrectionCase{{768, 1024}, {1280, 720}, 90.0f, 46.82645f}));

TEST_F(CameraBridgeTest, CorrectionFollowsTheInstalledHandler) {
    bridge.connect();
    // The installed handler receives the uncorrected 60 degrees and its return value is stored as
    // the corrected field of view.
    bridge.setFieldOfViewCorrectionHandler([](float fov) { return fov + 1.0f; });
    runtime.setCameraToSurfaceAngle(90.0f);
    bridge.evaluateNewFrameMetaData(metadata(640, 480, 60.0f));
    EXPECT_FLOAT_EQ(camera.getCameraToSurfaceCorrectedFov(), 61.0f);

    // Without a surface the scaling is 0: the built-in correction gives 180.
    bridge.setFieldOfViewCorrectionHandler(bridge.getDefaultCameraFieldOfViewCorrectionHandler());
    // Changing the angle recomputes with the handler installed at that moment.
    runtime.setCameraToSurfaceAngle(270.0f);
    EXPECT_FLOAT_EQ(camera.getCameraToSurfaceCorrectedFov(), 180.0f);

    // A null handler is kept as an empty function, so the next recomputation, triggered here by
    // the angle change, throws.
    bridge.setFieldOfViewCorrectionHandler(nullptr);
    EXPECT_THROW(runtime.setCameraToSurfaceAngle(90.0f), std::bad_function_call);
}

TEST_F(CameraBridgeTest, DisconnectedBridgeNoLongerFollowsTheSurface) {
    bridge.connect();
    runtime.setSurfaceSize(Size<int>{1024, 768});
    bridge.evaluateNewFrameMetaData(metadata(1280, 720, 60.0f));
    const float corrected = camera.getCameraToSurfaceCorrectedFov();

    // After disconnect the runtime's angle change no longer reaches the bridge, so the corrected
    // value stays as it was.
    bridge.disconnect();
    runtime.setCameraToSurfaceAngle(90.0f);
    EXPECT_FLOAT_EQ(camera.getCameraToSurfaceCorrectedFov(), corrected);
    // rotateFieldOfView still uses the angle of 0 held before disconnecting, which gives the same
    // 35.98 as the first correction case.
    EXPECT_FLOAT_EQ(bridge.rotateFieldOfView(60.0f, Size<int>{1280, 720}), 35.98340f) << "the angle stayed 0";
}

// Camera types as plain integers, one frame per entry.
struct ChoiceCase {
    std::vector<int> types;
    // Index of the frame whose metadata describes the camera.
    size_t chosen;
};

class FrameChoiceTest : public CameraBridgeTest, public testing::WithParamInterface<ChoiceCase> {};

TEST_P(FrameChoiceTest, EvaluatesTheFrameOfTheHighestRankingType) {
    std::vector<CameraFrame> frames;
    for (size_t i = 0; i < GetParam().types.size(); ++i) {
        // Frame i is 100 + i pixels wide, so the evaluated frame size shows which frame was
        // chosen.
        frames.push_back(frameOfType(static_cast<long>(i), static_cast<CameraType>(GetParam().types[i]),
                                     metadata(100 + static_cast<int>(i), 100, 50.0f)));
    }
    bridge.evaluateNewFramesMetaData(frames);
    EXPECT_EQ(camera.getCameraFrameSize().width, 100 + static_cast<int>(GetParam().chosen));
}

// From these cases, type 1 outranks 0, 2 and 3, and type 2 outranks 0, 3 and 7. Of two frames with
// the same type the earlier wins, and a lone frame is chosen whatever its type.
INSTANTIATE_TEST_SUITE_P(ByCameraType, FrameChoiceTest,
                         testing::Values(ChoiceCase{{0, 1}, 1}, ChoiceCase{{2, 2}, 0}, ChoiceCase{{7, 0, 3, 2}, 3},
                                         ChoiceCase{{1, 2, 3, 0}, 0}, ChoiceCase{{7}, 0}));

// An empty batch evaluates nothing, so the frame size keeps its initial 0x0.
TEST_F(CameraBridgeTest, NoFramesToEvaluateChangeNothing) {
    bridge.evaluateNewFramesMetaData({});
    EXPECT_EQ(camera.getCameraFrameSize(), (Size<int>{0, 0}));
}

TEST_F(CameraBridgeTest, StartAndStopWithoutAHandlerCompleteWithFailure) {
    std::vector<bool> outcomes;
    // Without a platform handler, start and stop complete synchronously with false rather than
    // never completing.
    bridge.start([&outcomes](bool success) { outcomes.push_back(success); });
    bridge.stop([&outcomes](bool success) { outcomes.push_back(success); });
    EXPECT_EQ(outcomes, (std::vector<bool>{false, false}));

    // With handlers, the platform completes.
    bridge.setStartHandler([](std::function<void(bool)> completion) { completion(true); });
    bridge.setStopHandler([](std::function<void(bool)> completion) { completion(true); });
    bridge.start([&outcomes](bool success) { outcomes.push_back(success); });
    bridge.stop([&outcomes](bool success) { outcomes.push_back(success); });
    EXPECT_EQ(outcomes, (std::vector<bool>{false, false, true, true}));
}

TEST_F(CameraBridgeTest, ControlCallsReachTheirHandlers) {
    Events events;
    // Control calls with no handler installed are silently ignored.
    bridge.setup();  // nothing installed: nothing happens
    bridge.setSetupHandler([&events] { events.push_back("setup"); });
    bridge.setTeardownHandler([&events] { events.push_back("teardown"); });
    bridge.setEnableAsyncCameraHandlers([&events] { events.push_back("enable async"); });
    bridge.setForceAsyncHandlersCancellation([&events] { events.push_back("cancel async"); });
    bridge.setPlatformCameraChangedEnabledStateHandler(
        [&events](bool enabled) { events.push_back(enabled ? "enabled" : "disabled"); });
    bridge.setup();
    bridge.enableAsyncHandlers();
    bridge.forceAsyncHandlersCancellation();
    bridge.teardown();
    bridge.platformCameraModuleChangedEnabledState(false);
    // Each call reaches only its own handler, in call order, and the enabled flag is passed
    // through unchanged.
    EXPECT_EQ(events, (Events{"setup", "enable async", "cancel async", "teardown", "disabled"}));
}

TEST_F(CameraBridgeTest, FramesReachTheCameraServiceHandlers) {
    std::vector<long> single;
    std::vector<size_t> groups;
    // A frame that arrives before any handler is installed is not kept for later delivery.
    bridge.notifyNewCameraFrame(frameOfType(1, CameraType::WideAngle, metadata(4, 2, 60.0f)));  // dropped
    bridge.setNotifyNewUnmanagedCameraFrameHandler([&single](CameraFrame frame) { single.push_back(frame.getId()); });
    bridge.setNotifyNewUnmanagedCameraFramesHandler(
        [&groups](const std::vector<CameraFrame>& frames) { groups.push_back(frames.size()); });
    bridge.notifyNewCameraFrame(frameOfType(2, CameraType::WideAngle, metadata(4, 2, 60.0f)));
    bridge.notifyNewCameraFrames(std::vector<CameraFrame>(3, frameOfType(3, CameraType::Default, metadata(4, 2, 60.0f))));
    // Only the frame sent after installation arrives, and the three-frame batch arrives as one
    // group call.
    EXPECT_EQ(single, (std::vector<long>{2}));
    EXPECT_EQ(groups, (std::vector<size_t>{3}));
}

// Records which output handler saw which frames.
class OutputRecorder {
public:
    explicit OutputRecorder(UniversalCameraInterface& bridge) {
        bridge.setPlatformCameraModuleDataOutputHandler(
            [this](ManagedCameraFrame& frame) { events.push_back("platform " + std::to_string(frame.getId())); });
        bridge.setPlatformCameraModuleDataOutputHandlerMultipleFrames(
            [this](std::vector<ManagedCameraFrame>& frames) { events.push_back("platform all " + ids(frames)); });
        bridge.setCameraDataOutputHandler(
            [this](ManagedCameraFrame& frame) { events.push_back("data " + std::to_string(frame.getId())); });
        bridge.setCameraDataOutputHandlerMultipleFrames(
            [this](std::vector<ManagedCameraFrame>& frames) { events.push_back("data all " + ids(frames)); });
    }

    Events events;

private:
    // Joins ids without separators, which stays unambiguous for the single-digit ids used here.
    static std::string ids(const std::vector<ManagedCameraFrame>& frames) {
        std::string text;
        for (const ManagedCameraFrame& frame : frames) {
            text += std::to_string(frame.getId());
        }
        return text;
    }
};

TEST_F(CameraBridgeTest, SeveralFramesGoToTheGroupHandlersThenTheFrontFrameToTheSingleOnes) {
    OutputRecorder recorder(bridge);
    std::vector<ManagedCameraFrame> frames;
    for (long id = 1; id <= 3; ++id) {
        frames.emplace_back(frameOfType(id, CameraType::WideAngle, metadata(4, 2, 60.0f)));
    }
    bridge.newCameraFramesAvailable(frames);
    // A batch goes whole to the platform and then the data group handler, then its first frame to
    // the platform and then the data single handler.
    EXPECT_EQ(recorder.events, (Events{"platform all 123", "data all 123", "platform 1", "data 1"}));

    recorder.events.clear();
    bridge.newCameraFrameAvailable(frames[1]);
    // A single frame goes the other way: single handlers first, then both group handlers with a
    // one-element list.
    EXPECT_EQ(recorder.events, (Events{"platform 2", "data 2", "platform all 2", "data all 2"}));
}

TEST_F(CameraBridgeTest, GroupHandlerThatEmptiesTheListLeavesNoFrontFrame) {
    Events events;
    // The group handler may change the list it receives; the front frame is read from that list
    // afterwards.
    bridge.setCameraDataOutputHandlerMultipleFrames([](std::vector<ManagedCameraFrame>& frames) { frames.clear(); });
    bridge.setCameraDataOutputHandler([&events](ManagedCameraFrame&) { events.push_back("front"); });
    std::vector<ManagedCameraFrame> frames{ManagedCameraFrame(frameOfType(1, CameraType::WideAngle, metadata(4, 2, 60.0f)))};
    bridge.newCameraFramesAvailable(frames);
    // The list was emptied before the single data handler's turn, so that handler is skipped.
    EXPECT_TRUE(events.empty());
}

TEST_F(CameraBridgeTest, OneFrameKeptThroughTheGroupHandlerOwnsItsDataOnceTheCallReturns) {
    // An 8-byte buffer holding 10 to 17 stands for frame memory owned by its producer.
    auto producer = std::make_unique<uint8_t[]>(8);
    for (uint8_t i = 0; i < 8; ++i) {
        producer[i] = static_cast<uint8_t>(10 + i);
    }
    const std::vector<ovrix::sdk::CameraFramePlane> planes{ovrix::sdk::CameraFramePlane(producer.get(), 8, 1, 4)};
    ManagedCameraFrame delivered(CameraFrame(5, 5, metadata(4, 2, 60.0f), planes));
    std::vector<ManagedCameraFrame> kept;
    // Adding a requestor before copying the frame marks the copy as wanting the frame data.
    bridge.setPlatformCameraModuleDataOutputHandlerMultipleFrames([&kept](std::vector<ManagedCameraFrame>& frames) {
        frames.front().addRequestor();
        kept.push_back(frames.front());
    });

    bridge.newCameraFrameAvailable(delivered);
    producer.reset();  // the producer lets its buffer go once the delivery returns

    ASSERT_EQ(kept.size(), 1u);
    EXPECT_TRUE(kept[0].sharesLockWith(delivered)) << "one frame, one deep copy";
    const std::vector<ovrix::sdk::CameraFramePlane>& copied = kept[0].getRequestedData();
    ASSERT_EQ(copied.size(), 1u);
    ASSERT_EQ(copied[0].getDataSize(), 8u);
    const auto* bytes = static_cast<const uint8_t*>(copied[0].getData());
    // First and last bytes match after the producer buffer is gone, so the whole plane was copied
    // into storage the kept frame owns.
    EXPECT_EQ(bytes[0], 10);
    EXPECT_EQ(bytes[7], 17);
}

TEST_F(CameraBridgeTest, HandlersRegisteredThroughTheFacadeWhileFramesArriveSeeOnlyWholeSizes) {
    // The platform's camera module and plug-ins register camera-value handlers through the
    // facade on their own threads while frames change the values on the camera thread.
    ovrix::sdk::CameraParameters facade;
    // The facade wraps the bridge's camera parameters, so registrations through it and frame
    // evaluations touch the same handlers and values.
    facade.setInternalCameraParameters(&camera);
    const Size<int> small{640, 480};
    const Size<int> large{1280, 720};
    constexpr int kRounds = 20000;
    std::atomic<int> calls{0};
    std::atomic<int> foreignSizes{0};
    const auto handler = [&](const Size<int>& size) {
        ++calls;
        if (size != small && size != large) {
            ++foreignSizes;
        }
    };
    // A size is present before any registration, so each newly added handler has a current value
    // to receive.
    bridge.evaluateNewFrameMetaData(metadata(small.width, small.height, 60.0f));

    ovrix::test::runOnOwnThread([&] {
        std::thread frames([&] {
            for (int i = 0; i < kRounds; ++i) {
                const Size<int> size = i % 2 == 0 ? large : small;
                bridge.evaluateNewFrameMetaData(metadata(size.width, size.height, 60.0f));
            }
        });
        std::thread registering([&] {
            for (int i = 0; i < kRounds; ++i) {
                // Ids cycle through 64 values and each round removes the id added 32 rounds
                // earlier. About 32 handlers therefore stay registered while others are added and
                // removed.
                facade.addCameraFrameSizeChangedHandler(100 + i % 64, handler);
                facade.removeCameraFrameSizeChangedHandler(100 + (i + 32) % 64);
            }
        });
        frames.join();
        registering.join();
    });
    // Each registration calls its handler once at once, so the count reaches at least kRounds even
    // without frame changes.
    EXPECT_GE(calls.load(), kRounds) << "every handler is called once at once with the current size";
    // A size other than the two sent would mean a handler read a width and height from different
    // frames.
    EXPECT_EQ(foreignSizes.load(), 0);
}

TEST_F(CameraBridgeTest, EachRingReplacesAndReleasesTheOneBefore) {
    int released = 0;
    RingBufferInternal* first = bridge.createRingBufferInternal(3);
    ASSERT_NE(first, nullptr);
    // Each entry gets a null handle; the release callback counts the entries released.
    first->configure([] { return std::make_unique<ovrix::sdk::Handle>(nullptr); },
                     [](ovrix::sdk::Handle&, ovrix::sdk::Handle&) {}, [&released](ovrix::sdk::Handle&) { ++released; });

    RingBufferInternal* second = bridge.createRingBufferInternal(5);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->getCapacity(), 5u);
    // Creating the second ring released the first together with its three configured entries.
    EXPECT_EQ(released, 3) << "the first ring went with its entries";
}

}  // namespace
}  // namespace ovrix::universal_sdk
