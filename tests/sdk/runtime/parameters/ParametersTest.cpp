/*
 * Checks the observable values behind the camera, runtime and tracking parameters and the facades
 * that forward to them. An ObservableParameter keeps one handler per id, may call a new handler at
 * once with its current value, and notifies on every set; the runtime parameters derive a
 * camera-to-surface scaling from the surface size, the camera frame size and the angle, also while
 * changes run on other threads; the tracking parameters hold notifications for the processed frame
 * id until evaluate; and the public facades answer defaults until linked to their internal
 * objects.
 */
#include "sdk/runtime/parameters/CameraParametersInternal.h"
#include "sdk/runtime/support/ObservableParameter.h"
#include "sdk/runtime/parameters/PluginParameterCollectionInternal.h"
#include "sdk/runtime/parameters/RuntimeParametersInternal.h"
#include "sdk/runtime/parameters/TrackingParametersInternal.h"

#include "tests/support/Gate.h"
#include "tests/support/RunOnOwnThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ovrix::universal_sdk {
namespace {

using common_code::ObservableParameter;
using common_code::ObservationHandlerCallBehaviour;
using ovrix::sdk::CameraPosition;
using ovrix::sdk::Scale2D;
using ovrix::sdk::Size;

// CallWithCurrentValue calls the new handler at once only when the parameter has a value: the one
// made with 2.5 does, the default one waits for the first set, and NoInitialCall never calls at
// registration.
TEST(ObservableParameter, InitialValueReachesANewHandlerAtOnce) {
    ObservableParameter<float> withValue(2.5f);
    std::vector<float> seen;
    withValue.addHandler(1, [&](const float& v) { seen.push_back(v); },
                         ObservationHandlerCallBehaviour::CallWithCurrentValue);
    EXPECT_EQ(seen, (std::vector<float>{2.5f}));

    ObservableParameter<float> withoutValue;
    withoutValue.addHandler(1, [&](const float& v) { seen.push_back(v); },
                            ObservationHandlerCallBehaviour::CallWithCurrentValue);
    EXPECT_EQ(seen.size(), 1u) << "no value yet";
    withoutValue.setValue(4.0f);
    EXPECT_EQ(seen, (std::vector<float>{2.5f, 4.0f}));

    ObservableParameter<float> quiet(1.0f);
    quiet.addHandler(1, [&](const float& v) { seen.push_back(v); }, ObservationHandlerCallBehaviour::NoInitialCall);
    EXPECT_EQ(seen.size(), 2u);
}

// Id 7 keeps only the last handler, so first never runs, and two sets of the same 3 give second
// two calls.
TEST(ObservableParameter, SecondHandlerUnderOneIdReplacesTheFirstAndEverySetNotifies) {
    ObservableParameter<long> parameter(0L);
    int first = 0;
    int second = 0;
    parameter.addHandler(7, [&](const long&) { ++first; }, ObservationHandlerCallBehaviour::NoInitialCall);
    parameter.addHandler(7, [&](const long&) { ++second; }, ObservationHandlerCallBehaviour::NoInitialCall);
    parameter.setValue(3);
    parameter.setValue(3);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 2) << "an unchanged value notifies too";
    parameter.removeHandler(7);
    parameter.removeHandler(99);  // unknown ids are ignored
    // After removal the set still stores 4 but reaches no handler.
    parameter.setValue(4);
    EXPECT_EQ(second, 2);
    EXPECT_EQ(parameter.getValue(), 4);
}

// A null handler is stored like any other; calling the empty std::function on set throws
// std::bad_function_call.
TEST(ObservableParameter, EmptyHandlerRaisesWhenCalled) {
    ObservableParameter<int> parameter;
    parameter.addHandler(1, nullptr);
    EXPECT_THROW(parameter.setValue(1), std::bad_function_call);
}

// Only the field of view has a value at first, so only its handler is called at registration, with
// 0; each later set calls just its own handler, in the order of the sets, and the corrected field
// of view is never notified here.
TEST(CameraParametersInternal, OnlyTheFieldOfViewIsPresentBeforeTheFirstFrame) {
    CameraParametersInternal camera;
    std::vector<std::string> calls;
    camera.addHorizontalFovChangedHandler(1, [&](float v) { calls.push_back("fov " + std::to_string(int(v))); });
    camera.addCameraToSurfaceCorrectedFovChangedHandler(1, [&](float) { calls.push_back("corrected"); });
    camera.addCameraFrameSizeChangedHandler(1, [&](const Size<int>& s) {
        calls.push_back("size " + std::to_string(s.width));
    });
    camera.addCameraPositionChangedHandler(1, [&](CameraPosition) { calls.push_back("position"); });
    EXPECT_EQ(calls, (std::vector<std::string>{"fov 0"}));

    camera.setCameraFrameSize(Size<int>{640, 480});
    camera.setCameraPosition(CameraPosition::Front);
    camera.setHorizontalFov(60.0f);
    EXPECT_EQ(calls, (std::vector<std::string>{"fov 0", "size 640", "position", "fov 60"}));
    EXPECT_EQ(camera.getCameraPosition(), CameraPosition::Front);
}

// Surface size, camera frame size, angle in degrees, and the scaling expected in x and y.
struct ScalingCase {
    Size<int> surface;
    Size<int> frame;
    float angle;
    Scale2D<float> expected;
};

// Lets gtest name a failing row by its sizes and angle.
void PrintTo(const ScalingCase& c, std::ostream* out) {
    *out << c.surface.width << "x" << c.surface.height << " / " << c.frame.width << "x" << c.frame.height << " / "
         << c.angle;
}

class CameraToSurfaceScaling : public testing::TestWithParam<ScalingCase> {};

TEST_P(CameraToSurfaceScaling, FitsTheFrameToTheSurface) {
    const ScalingCase& c = GetParam();
    // The static calculation and the path through the setters must give the same scaling.
    const Scale2D<float> direct = RuntimeParametersInternal::calculateCameraToSurfaceScaling(c.surface, c.frame, c.angle);
    EXPECT_NEAR(direct.x, c.expected.x, 1e-5);
    EXPECT_NEAR(direct.y, c.expected.y, 1e-5);

    // The same through the parameters, in the order the bridges set them.
    RuntimeParametersInternal runtime;
    // The frame size comes last, so the surface size and angle are already known when it arrives.
    runtime.setCameraToSurfaceAngle(c.angle);
    runtime.setSurfaceSize(c.surface);
    runtime.cameraFrameSizeChanged(c.frame);
    EXPECT_NEAR(runtime.getCameraToSurfaceScaling().x, c.expected.x, 1e-5);
    EXPECT_NEAR(runtime.getCameraToSurfaceScaling().y, c.expected.y, 1e-5);
}

// In every row, after swapping the frame's width and height for 90 and 270 degrees, x is frame
// aspect over surface aspect when the frame is the wider, otherwise y is surface aspect over frame
// aspect, and the other axis is 1: 1080x1920 with 640x480 at 270 turns the frame to 480x640, and
// 0.75 over 0.5625 gives x 1.333, while at 0 the same pair gives 1.333 over 0.5625, which is
// 2.370.
INSTANTIATE_TEST_SUITE_P(
    Table, CameraToSurfaceScaling,
    testing::Values(ScalingCase{{1080, 1920}, {1920, 1080}, 90.0f, {1.0f, 1.0f}},
                    ScalingCase{{1920, 1080}, {640, 480}, 0.0f, {1.0f, 1.3333333f}},
                    ScalingCase{{1920, 1080}, {1920, 1080}, 0.0f, {1.0f, 1.0f}},
                    ScalingCase{{1080, 1920}, {640, 480}, 0.0f, {2.3703704f, 1.0f}},
                    ScalingCase{{1080, 1920}, {640, 480}, 270.0f, {1.3333333f, 1.0f}},
                    ScalingCase{{1080, 1920}, {1920, 1080}, 180.0f, {3.1604938f, 1.0f}},
                    ScalingCase{{1000, 1000}, {480, 640}, 0.0f, {1.0f, 1.3333333f}}));

// All three runtime values exist from the start, so each handler is called at registration, with a
// surface width of 0.
TEST(RuntimeParametersInternal, ValuesArePresentFromTheStart) {
    RuntimeParametersInternal runtime;
    std::vector<std::string> calls;
    runtime.addSurfaceSizeChangedHandler(1, [&](Size<int> s) { calls.push_back("surface " + std::to_string(s.width)); });
    runtime.addCameraToSurfaceScalingChangedHandler(1, [&](Scale2D<float>) { calls.push_back("scaling"); });
    runtime.addCameraToSurfaceAngleChangedHandler(1, [&](float) { calls.push_back("angle"); });
    EXPECT_EQ(calls, (std::vector<std::string>{"surface 0", "scaling", "angle"}));
}

TEST(RuntimeParametersInternal, ScalingWaitsForBothSizesAndFollowsTheValuesOwnHandlers) {
    RuntimeParametersInternal runtime;
    std::vector<std::string> calls;
    runtime.addSurfaceSizeChangedHandler(1, [&](Size<int>) { calls.push_back("surface"); });
    runtime.addCameraToSurfaceScalingChangedHandler(1, [&](Scale2D<float>) { calls.push_back("scaling"); });
    runtime.addCameraToSurfaceAngleChangedHandler(1, [&](float) { calls.push_back("angle"); });
    // Drops the registration calls so that only the changes below are recorded.
    calls.clear();

    runtime.setSurfaceSize(Size<int>{1920, 1080});
    EXPECT_EQ(calls, (std::vector<std::string>{"surface"})) << "no camera frame size yet";
    // Without a camera frame size the scaling is not computed and stays 0.
    EXPECT_EQ(runtime.getCameraToSurfaceScaling().x, 0.0f);

    // The frame size completes both sizes and notifies the scaling; the angle then notifies its
    // own handler and the scaling's again.
    runtime.cameraFrameSizeChanged(Size<int>{1920, 1080});
    runtime.setCameraToSurfaceAngle(0.0f);
    EXPECT_EQ(calls, (std::vector<std::string>{"surface", "scaling", "angle", "scaling"}))
        << "the angle's handlers, then the scaling's, also for an unchanged scaling";
}

// The camera frame size comes with the camera bridge's lock held, and a surface change on
// another thread may be waiting for that lock in a scaling handler: the size must not wait.
TEST(RuntimeParametersInternal, FrameSizeArrivingDuringAChangeOnAnotherThreadIsAppliedBeforeThatChangeEnds) {
    RuntimeParametersInternal runtime;
    ovrix::test::Gate entered;
    ovrix::test::Gate release;
    std::atomic<bool> holdNextSurface{false};
    // On the one call flagged by holdNextSurface, this handler keeps the surface thread inside
    // setSurfaceSize until release opens, with the change half done.
    runtime.addSurfaceSizeChangedHandler(1, [&](Size<int>) {
        if (holdNextSurface.exchange(false)) {
            entered.open();
            release.wait();
        }
    });
    std::mutex mutex;
    std::vector<std::thread::id> scalingThreads;
    runtime.addCameraToSurfaceScalingChangedHandler(1, [&](Scale2D<float>) {
        std::lock_guard<std::mutex> guard(mutex);
        scalingThreads.push_back(std::this_thread::get_id());
    });
    scalingThreads.clear();  // The registration call.

    holdNextSurface.store(true);
    std::thread surfaceThread([&] { runtime.setSurfaceSize(Size<int>{1920, 1080}); });
    // The surface thread is now held in its handler, before the scaling is recomputed.
    entered.wait();
    // The frame size is set from another thread while the surface change is held, and it must
    // return rather than wait for that change.
    ovrix::test::runOnOwnThread([&] {
        runtime.cameraFrameSizeChanged(Size<int>{640, 480});
        // Neither the size nor a getter waits for the change in progress.
        EXPECT_EQ(runtime.getSurfaceSize().width, 1920);
        EXPECT_EQ(runtime.getCameraToSurfaceScaling().x, 0.0f) << "applied by the surface thread, later";
    });
    const std::thread::id surfaceThreadId = surfaceThread.get_id();
    release.open();
    surfaceThread.join();

    // Once released, the surface thread computes the scaling with the frame size that came
    // meanwhile: 1920/1080 = 1.778 over 640/480 = 1.333 gives y 1.333.
    EXPECT_FLOAT_EQ(runtime.getCameraToSurfaceScaling().y, 1920.0f / 1080.0f / (640.0f / 480.0f));
    std::lock_guard<std::mutex> guard(mutex);
    // Exactly one scaling notification, and it came from the surface thread: the frame size call
    // made none of its own.
    ASSERT_EQ(scalingThreads.size(), 1u);
    EXPECT_EQ(scalingThreads.front(), surfaceThreadId);
}

TEST(RuntimeParametersInternal, HandlerMaySetAnotherValueOnItsOwnThread) {
    RuntimeParametersInternal runtime;
    runtime.cameraFrameSizeChanged(Size<int>{640, 480});
    std::vector<std::string> calls;
    // The handler sets the angle from inside the surface size notification, on the same thread;
    // that nested set must complete and notify in turn.
    runtime.addSurfaceSizeChangedHandler(1, [&](Size<int> size) {
        calls.push_back("surface");
        if (size.width > size.height) {
            runtime.setCameraToSurfaceAngle(0.0f);
        }
    });
    runtime.addCameraToSurfaceAngleChangedHandler(1, [&](float) { calls.push_back("angle"); });
    calls.clear();

    ovrix::test::runOnOwnThread([&] { runtime.setSurfaceSize(Size<int>{1920, 1080}); });
    // The angle's handler runs inside the surface handler, so surface is recorded first.
    EXPECT_EQ(calls, (std::vector<std::string>{"surface", "angle"}));
    // The 640x480 frame set before and the new 1920x1080 surface give y = 1.778 / 1.333 = 1.333.
    EXPECT_FLOAT_EQ(runtime.getCameraToSurfaceScaling().y, 1920.0f / 1080.0f / (640.0f / 480.0f));
}

// The id starts at -1, which the handler gets at registration; set stores the id at once, but
// notifications wait for evaluate, which passes only the last id, 5 and not 4.
TEST(TrackingParametersInternal, HandlersRunAtTheNextEvaluationWithTheLastId) {
    TrackingParametersInternal tracking;
    std::vector<long> seen;
    tracking.addProcessedFrameIdChangedHandler(1, [&](long id) { seen.push_back(id); });
    EXPECT_EQ(seen, (std::vector<long>{-1}));

    tracking.setProcessedFrameId(4);
    tracking.setProcessedFrameId(5);
    EXPECT_EQ(tracking.getProcessedFrameId(), 5) << "readable before the evaluation";
    EXPECT_EQ(seen.size(), 1u);
    tracking.evaluate();
    EXPECT_EQ(seen, (std::vector<long>{-1, 5}));
    tracking.evaluate();
    EXPECT_EQ(seen.size(), 2u) << "no new id, no call";

    // Setting the same 5 again counts as new, so evaluate notifies.
    tracking.setProcessedFrameId(5);
    tracking.evaluate();
    EXPECT_EQ(seen, (std::vector<long>{-1, 5, 5})) << "an equal id set again notifies";

    std::vector<long> late;
    // A handler added late gets the current 5 at once, and the earlier handler is not called
    // again.
    tracking.addProcessedFrameIdChangedHandler(2, [&](long id) { late.push_back(id); });
    EXPECT_EQ(late, (std::vector<long>{5}));
    EXPECT_EQ(seen.size(), 3u) << "registering one handler calls only that one";
    tracking.removeProcessedFrameIdChangedHandler(1);
    tracking.setProcessedFrameId(6);
    tracking.evaluate();
    EXPECT_EQ(seen.size(), 3u);
    EXPECT_EQ(late, (std::vector<long>{5, 6}));
}

// The public facades start unlinked from the internal objects; only the second test links them.
class ParameterFacades : public testing::Test {
protected:
    CameraParametersInternal cameraInternal;
    RuntimeParametersInternal runtimeInternal;
    TrackingParametersInternal trackingInternal;
    ovrix::sdk::CameraParameters camera;
    ovrix::sdk::RuntimeParameters runtime;
    ovrix::sdk::TrackingParameters tracking;
};

// Unlinked, adding a handler calls nothing, and each getter answers its default: a field of view
// of 0, a 0x0 surface and id -1.
TEST_F(ParameterFacades, UnlinkedFacadesAnswerDefaultsAndIgnoreHandlers) {
    int calls = 0;
    camera.addHorizontalFieldOfViewChangedHandler(1, [&](float) { ++calls; });
    runtime.addSurfaceSizeChangedHandler(1, [&](Size<int>) { ++calls; });
    tracking.addProcessedFrameIdChangedHandler(1, [&](long) { ++calls; });
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(camera.getHorizontalFieldOfView(), 0.0f);
    EXPECT_EQ(runtime.getSurfaceSize(), (Size<int>{0, 0}));
    EXPECT_EQ(tracking.getProcessedFrameId(), -1);
}

TEST_F(ParameterFacades, LinkedFacadesForwardAndReplaceHandlersById) {
    camera.setInternalCameraParameters(&cameraInternal);
    runtime.setInternalRuntimeParameters(&runtimeInternal);
    tracking.setInternalTrackingParameters(&trackingInternal);

    std::vector<std::string> calls;
    // The first handler runs at registration with -1; the second under id 9 replaces it and also
    // runs at once with -1, so only the second sees 12 at evaluate.
    tracking.addProcessedFrameIdChangedHandler(9, [&](long) { calls.push_back("first"); });
    tracking.addProcessedFrameIdChangedHandler(9, [&](long id) { calls.push_back("second " + std::to_string(id)); });
    trackingInternal.setProcessedFrameId(12);
    trackingInternal.evaluate();
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "second -1", "second 12"}));

    cameraInternal.setCameraFrameSize(Size<int>{1280, 720});
    runtimeInternal.setSurfaceSize(Size<int>{720, 1280});
    runtimeInternal.cameraFrameSizeChanged(Size<int>{1280, 720});
    // A 1280x720 frame at 90 degrees turns into 720x1280, the surface's own shape, so the scaling
    // is 1 on both axes.
    runtimeInternal.setCameraToSurfaceAngle(90.0f);
    EXPECT_EQ(camera.getCameraFrameSize(), (Size<int>{1280, 720}));
    EXPECT_EQ(runtime.getCameraToSurfaceAngle(), 90.0f);
    EXPECT_FLOAT_EQ(runtime.getCameraToSurfaceScaling().x, 1.0f);
    EXPECT_FLOAT_EQ(runtime.getCameraToSurfaceScaling().y, 1.0f);

    // The collection hands back the very facades it was given, both through its own type and
    // through the const sdk base.
    PluginParameterCollectionInternal collection(runtime, camera, tracking);
    const ovrix::sdk::PluginParameterCollection& constView = collection;
    EXPECT_EQ(&collection.getRuntimeParameters(), &runtime);
    EXPECT_EQ(&constView.getRuntimeParameters(), &runtime);
    EXPECT_EQ(&collection.getCameraParameters(), &camera);
    EXPECT_EQ(&constView.getCameraParameters(), &camera);
    EXPECT_EQ(&collection.getTrackingParameters(), &tracking);
    EXPECT_EQ(&constView.getTrackingParameters(), &tracking);
}

}  // namespace
}  // namespace ovrix::universal_sdk
