/*
 * Checks ComputerVisionService in a GenericHost with a ScriptedStatePlugin, whose modules return
 * scripted image, object and instant states and record each call in a shared ScriptedCallLog.
 * Tests add trackers, run update ticks, and inspect the recognized targets bucket, the processed
 * frame id, the default view matrix and which services the ServiceManager keeps (Camera,
 * DeviceMotion). The fixture registers the service in SetUp, after adding the plug-in, and
 * unregisters it in TearDown. Camera frames are fed by calling the service's camera-observer entry
 * directly or by iterating the camera's observers, so no real camera is needed.
 */
#include "sdk/tracking/cv_service/ComputerVisionService.h"

#include "common/camera/CameraFrame.h"
#include "common/camera/ManagedCameraFrame.h"
#include "sdk/runtime/bridges/PlatformTrackingInterface.h"
#include "sdk/runtime/services/CameraService.h"
#include "sdk/runtime/services/DeviceMotionService.h"
#include "sdk/runtime/services/ServiceManager.h"
#include "sdk/tracking/ImageTrackerObserver.h"
#include "sdk/tracking/trackers/ImageTrackerInternal.h"
#include "sdk/tracking/trackers/InstantTrackerInternal.h"
#include "sdk/tracking/trackers/ObjectTrackerInternal.h"
#include "tests/sdk/support/GenericHost.h"
#include "tests/sdk/tracking/support/ScriptedStatePlugin.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ovrix::universal_sdk {
namespace {

using ovrix::sdk::Matrix4;
using ovrix::sdk::test::ScriptedCallLog;
using ovrix::sdk::test::ScriptedStatePlugin;
using Calls = std::vector<std::string>;

// Runs `onBegin` at the start of every report of the tracker.
class CallbackObserver : public ovrix::sdk::ImageTrackerObserver {
public:
    void trackingUpdatesBegin(const ovrix::sdk::TrackingInfo&) override {
        // onBegin may be empty, hence the check.
        if (onBegin) onBegin();
    }
    void recognizedTarget(ovrix::sdk::ImageTarget&) override {}
    void trackedTarget(ovrix::sdk::ImageTarget&) override {}
    void lostTarget(ovrix::sdk::ImageTarget&) override {}

    std::function<void()> onBegin;
};

// Refuses the Camera service's termination, as a running cloud service does.
class CameraKeeper : public ServiceManagerObserver {
public:
    bool proceedServiceTermination(const ServiceIdentifier& identifier) override {
        // Vetoes only Camera; every other service may terminate.
        return !(identifier == ServiceIdentifier::Camera);
    }
};

// A frame without pixels carrying the device pose.
ovrix::sdk::ManagedCameraFrame posedFrame(const Matrix4& pose) {
    // No pixel data; only the pose passed last matters to these tests.
    const ovrix::sdk::ColorCameraFrameMetadata metadata(60.0f, {4, 4}, ovrix::sdk::CameraPosition::Back,
                                                         ovrix::sdk::ColorSpace::YuvNv21, 1000);
    return ovrix::sdk::ManagedCameraFrame(ovrix::sdk::CameraFrame(1, 0, metadata, {}, pose));
}

Matrix4 translation(float x, float y, float z) {
    Matrix4 m;
    // Matrix4() is the identity, so this is a pure translation.
    m.translate(x, y, z);
    return m;
}

ImageState imageState(std::int64_t frameId, int targets) {
    ImageState state;
    state.frameId = frameId;
    // Default-constructed target states; the tests use only their count.
    state.targetStates.resize(targets);
    return state;
}

ObjectState objectState(std::int64_t frameId, std::vector<bool> tracked) {
    ObjectState state;
    state.frameId = frameId;
    for (const bool flag : tracked) {
        // One default target per flag, with only tracked set.
        state.targetStates.emplace_back();
        state.targetStates.back().tracked = flag;
    }
    return state;
}

void expectMatrix(const Matrix4& actual, const Matrix4& expected, const std::string& what) {
    for (int i = 0; i < 16; ++i) {
        // Element-wise with a small tolerance; the message names the failing element.
        EXPECT_NEAR(actual[i], expected[i], 1e-5f) << what << " element " << i;
    }
}

class ComputerVisionServiceTest : public testing::Test {
protected:
    void SetUp() override {
        // The plug-in is in the host before the service is created and registered.
        host.addPlugin(plugin);
        ASSERT_TRUE(manager.registerService(new ComputerVisionService(manager, host.sdk())));
        // Fetched back by identifier; null means no ComputerVisionService was registered.
        service = dynamic_cast<ComputerVisionService*>(manager.getServiceForName(ServiceIdentifier::ComputerVision));
        ASSERT_NE(service, nullptr);
    }
    void TearDown() override {
        manager.unregisterService(ServiceIdentifier::ComputerVision);
        manager.removeObserver(keeper);
    }

    std::unique_ptr<ImageTrackerInternal> imageTracker(std::shared_ptr<ovrix::sdk::ImageTrackerObserver> observer = {}) {
        // No target collection resource, a null second argument, and an optional observer.
        return std::make_unique<ImageTrackerInternal>(std::shared_ptr<TargetCollectionResourceInternal>(), nullptr,
                                                      std::move(observer));
    }
    static std::unique_ptr<ObjectTrackerInternal> objectTracker() {
        return std::make_unique<ObjectTrackerInternal>(nullptr, nullptr, nullptr);
    }
    static std::unique_ptr<InstantTrackerInternal> instantTracker() {
        // Uses the plug-in's instant identifier so its instant module matches this tracker.
        return std::make_unique<InstantTrackerInternal>(ScriptedStatePlugin::kInstantIdentifier, nullptr, nullptr);
    }

    // The default view matrix from frames whose front frame has device pose `pose`.
    void deliverPose(const Matrix4& pose) {
        std::vector<ovrix::sdk::ManagedCameraFrame> frames{posedFrame(pose)};
        // Calls the service's camera-observer entry directly instead of going through the camera.
        service->newCameraFramesAvailable(frames);
    }

    RecognizedTargetsBucketInternal& bucket() { return host.sdk().getTrackingInterface()->getRecognizedTargetsBucket(); }
    long processedFrameId() {
        return host.sdk().getTrackingInterface()->getInternalTrackingParameters().getProcessedFrameId();
    }
    std::vector<std::string> stateCalls() {
        std::vector<std::string> states;
        // take drains the log, so non-state calls are dropped for good.
        for (const std::string& call : calls.take()) {
            if (call.find("state") != std::string::npos) states.push_back(call);
        }
        return states;
    }

    ovrix::test::GenericHost host;
    // Initialized from host, which must be declared first.
    ServiceManager& manager = host.sdk().getServiceManager();
    ScriptedCallLog calls;
    std::shared_ptr<ScriptedStatePlugin> plugin =
        std::make_shared<ScriptedStatePlugin>("com.ovrix.test.tracking", calls);
    ComputerVisionService* service = nullptr;
    // Registered only by the test that needs it; TearDown removes it.
    CameraKeeper keeper;
};

// P = translate(1, 2, 3): rotation rows (0, 0, 1), (-1, 0, 0), (0, -1, 0), translation (-1, 2, 3).
const Matrix4 kDefaultView(0, -1, 0, 0, 0, 0, -1, 0, 1, 0, 0, 0, -1, 2, 3, 1);

// Creating the service registers Camera; the service starts paused and does not ask to be kept
// alive.
TEST_F(ComputerVisionServiceTest, InitialisationRegistersTheCameraAndStartsPaused) {
    EXPECT_TRUE(manager.isServiceRegistered(ServiceIdentifier::Camera));
    EXPECT_EQ(service->getState(), ServiceState::Paused) << "starts paused";
    EXPECT_FALSE(service->getKeepServiceAlive());
}

TEST_F(ComputerVisionServiceTest, ATickWithoutTrackersEmptiesTheBucket) {
    // Preset bucket view and processed id 9, to show that a tick without trackers resets both.
    bucket().evaluateViewMatrix(translation(4, 5, 6));
    host.sdk().getTrackingInterface()->getInternalTrackingParameters().setProcessedFrameId(9);
    deliverPose(translation(1, 2, 3));
    service->update();
    EXPECT_TRUE(bucket().getImageTargets().empty());
    EXPECT_TRUE(bucket().getInitializationPoses().empty());
    expectMatrix(bucket().getViewMatrix(), Matrix4(), "identity view");
    // With no tracker, nothing is recorded, so the id is -1.
    EXPECT_EQ(processedFrameId(), -1);
}

TEST_F(ComputerVisionServiceTest, DefaultViewMatrixFollowsTheFrontFramesPose) {
    deliverPose(translation(1, 2, 3));
    expectMatrix(service->getDefaultViewMatrix(), kDefaultView, "from the pose");
    std::vector<ovrix::sdk::ManagedCameraFrame> none;
    // An empty frame list leaves the last default view in place.
    service->newCameraFramesAvailable(none);
    expectMatrix(service->getDefaultViewMatrix(), kDefaultView, "an empty list keeps it");
}

// Cases: -1 and 7 give 7 since negatives are skipped; 7 and 5 give 5; 5 and -1 give 5; both -1
// give -1; 0 and 4 give 0, so zero counts.
TEST_F(ComputerVisionServiceTest, ProcessedFrameIdIsTheLeastRecordedIdThatIsNotNegative) {
    auto image = imageTracker();
    auto object = objectTracker();
    auto instant = instantTracker();
    ASSERT_TRUE(service->addImageTracker(*image).success);
    ASSERT_TRUE(service->addObjectTracker(*object).success);
    ASSERT_TRUE(service->addInstantTracker(*instant).success);
    const InstantState initializing(3, {}, Matrix4(), Matrix4(), false);
    // Keeps the instant tracker initializing with state id 3; were 3 recorded, the first case
    // would give 3 instead of 7.
    plugin->instant->script(initializing, initializing);
    const struct {
        std::int64_t image;
        std::int64_t object;
        long expected;
    } cases[] = {{-1, 7, 7}, {7, 5, 5}, {5, -1, 5}, {-1, -1, -1}, {0, 4, 0}};
    for (const auto& c : cases) {
        plugin->image->script(imageState(c.image, 0), Matrix4());
        plugin->object->script(objectState(c.object, {}), Matrix4());
        service->update();
        EXPECT_EQ(processedFrameId(), c.expected) << c.image << ", " << c.object;
    }
    // The initializing instant tracker's state id (3) is never recorded, but its pose counts.
    EXPECT_FALSE(bucket().getInitializationPoses().empty());
    // A disabled tracker still contributes its id.
    image->setEnabled(false);
    plugin->image->script(imageState(2, 0), Matrix4());
    service->update();
    // The object module still reports 4 from the last case, so the least is 2.
    EXPECT_EQ(processedFrameId(), 2);
    service->removeImageTracker(*image);
    service->removeObjectTracker(*object);
    service->removeInstantTracker(*instant);
}

// Image with targets sets its view; image without targets or untracked objects fall back to the
// default view; a disabled image gives the identity; object trackers run after image ones and
// override them.
TEST_F(ComputerVisionServiceTest, BucketViewMatrixByKindStateAndEnabledState) {
    const Matrix4 imageView = translation(10, 0, 0);
    const Matrix4 objectView = translation(0, 20, 0);
    const struct {
        const char* name;
        bool withImage;
        int imageTargets;
        bool imageEnabled;
        bool withObject;
        std::vector<bool> objectTargets;
        Matrix4 expected;
    } cases[] = {
        {"image without targets", true, 0, true, false, {}, kDefaultView},
        {"image with targets", true, 2, true, false, {}, imageView},
        {"disabled image", true, 2, false, false, {}, Matrix4()},
        {"object without a tracked target", false, 0, true, true, {false, false}, kDefaultView},
        {"object with a tracked target", false, 0, true, true, {false, true}, objectView},
        {"object after image", true, 1, true, true, {true}, objectView},
        {"disabled image, object untracked", true, 1, false, true, {false}, kDefaultView},
    };
    // Delivered once, so every case's default view is kDefaultView.
    deliverPose(translation(1, 2, 3));
    for (const auto& c : cases) {
        auto image = imageTracker();
        auto object = objectTracker();
        if (c.withImage) {
            ASSERT_TRUE(service->addImageTracker(*image).success);
        }
        if (c.withObject) {
            ASSERT_TRUE(service->addObjectTracker(*object).success);
        }
        // Applied even when the image tracker was not added.
        image->setEnabled(c.imageEnabled);
        plugin->image->script(imageState(1, c.imageTargets), imageView);
        plugin->object->script(objectState(1, c.objectTargets), objectView);
        service->update();
        expectMatrix(bucket().getViewMatrix(), c.expected, c.name);
        if (c.withImage) service->removeImageTracker(*image);
        if (c.withObject) service->removeObjectTracker(*object);
    }
}

TEST_F(ComputerVisionServiceTest, KindsAreProcessedImageObjectInstant) {
    auto instant = instantTracker();
    auto object = objectTracker();
    auto image = imageTracker();
    // Added in reverse kind order to show the processing order does not follow addition.
    ASSERT_TRUE(service->addInstantTracker(*instant).success);
    ASSERT_TRUE(service->addObjectTracker(*object).success);
    ASSERT_TRUE(service->addImageTracker(*image).success);
    // Drops the add calls so only the tick's calls remain.
    calls.take();
    service->update();
    EXPECT_EQ(stateCalls(), (Calls{"image state", "object state", "instant initialization state"}));
    service->removeImageTracker(*image);
    service->removeObjectTracker(*object);
    service->removeInstantTracker(*instant);
    EXPECT_EQ(calls.take(), (Calls{"image remove", "object remove", "instant remove"}));
}

TEST_F(ComputerVisionServiceTest, AddWithoutAMatchingModuleFailsAndLeavesNoTrace) {
    // With the plug-in gone no module matches, so each add must fail.
    host.removePlugin(plugin->getIdentifier());
    auto image = imageTracker();
    auto object = objectTracker();
    auto instant = instantTracker();
    const struct {
        std::function<ovrix::sdk::CallStatus()> add;
        int code;
        const char* domain;
        const char* message;
    } cases[] = {
        {[&] { return service->addImageTracker(*image); }, 1110, "com.ovrix.tracker",
         "Unable to add image tracker. No known cv engine found for this tracker."},
        {[&] { return service->addObjectTracker(*object); }, 1111, "com.ovrix.tracker",
         "Unable to add object tracker. No known cv engine found for this tracker"},
        {[&] { return service->addInstantTracker(*instant); }, 1112, "",
         "Unable to add instant tracker. No known cv engine found for this tracker."},
    };
    for (const auto& c : cases) {
        const ovrix::sdk::CallStatus status = c.add();
        EXPECT_FALSE(status.success);
        EXPECT_EQ(status.error.getCode(), c.code);
        EXPECT_EQ(status.error.getDomain(), c.domain);
        EXPECT_EQ(status.error.getMessage(), c.message);
    }
    // The failed instant add still holds DeviceMotion with rotation set up; its release lets go.
    ASSERT_TRUE(manager.isServiceRegistered(ServiceIdentifier::DeviceMotion));
    bool rotation = false;
    manager.performOnService<DeviceMotionService>(ServiceIdentifier::DeviceMotion, [&](DeviceMotionService& motion) {
        rotation = motion.getRotationEventUpdatesInitialized();
    });
    EXPECT_TRUE(rotation);
    service->update();
    // Neither failed tracker was kept, so the tick queries no module.
    EXPECT_TRUE(stateCalls().empty()) << "no tracker is kept";
    service->removeImageTracker(*image);
    service->removeInstantTracker(*instant);
    // Removing the failed instant tracker releases DeviceMotion, without any plug-in call.
    EXPECT_FALSE(manager.isServiceRegistered(ServiceIdentifier::DeviceMotion));
    EXPECT_TRUE(calls.take().empty());
}

TEST_F(ComputerVisionServiceTest, DeviceMotionStaysWhileAnyInstantTrackerRemains) {
    auto first = instantTracker();
    auto second = instantTracker();
    ASSERT_TRUE(service->addInstantTracker(*first).success);
    ASSERT_TRUE(service->addInstantTracker(*second).success);
    // The service vetoes DeviceMotion termination while instant trackers exist; removing the last
    // one unregisters it.
    EXPECT_FALSE(service->proceedServiceTermination(ServiceIdentifier::DeviceMotion));
    service->removeInstantTracker(*first);
    EXPECT_TRUE(manager.isServiceRegistered(ServiceIdentifier::DeviceMotion));
    service->removeInstantTracker(*second);
    EXPECT_FALSE(manager.isServiceRegistered(ServiceIdentifier::DeviceMotion));
}

TEST_F(ComputerVisionServiceTest, RemovedPluginsTrackersAreNoLongerCalled) {
    auto image = imageTracker();
    auto instant = instantTracker();
    ASSERT_TRUE(service->addImageTracker(*image).success);
    ASSERT_TRUE(service->addInstantTracker(*instant).success);
    // A second notice of the same plug-in adds no second entry: one removal forgets it.
    service->pluginAdded(*plugin);
    service->pluginRemoved(*plugin);
    calls.take();
    service->update();
    EXPECT_TRUE(stateCalls().empty());
    auto later = imageTracker();
    // 1110 is the code the failed image add returns when no module matches.
    EXPECT_EQ(service->addImageTracker(*later).error.getCode(), 1110);
    // Switching a dropped tracker reaches none of the plug-in's modules.
    image->setEnabledInternal(false);
    image->setEnabledInternal(true);
    service->removeImageTracker(*image);
    EXPECT_TRUE(calls.take().empty());
    service->removeInstantTracker(*instant);
}

// With an image tracker present, unregistering Camera is refused whether or not keep-alive is set.
TEST_F(ComputerVisionServiceTest, CameraTerminationIsRefusedWhileImageTrackersExist) {
    auto image = imageTracker();
    ASSERT_TRUE(service->addImageTracker(*image).success);
    for (const bool keepAlive : {false, true}) {
        manager.setKeepServiceAlive(ServiceIdentifier::Camera, keepAlive);
        manager.unregisterService(ServiceIdentifier::Camera);
        EXPECT_TRUE(manager.isServiceRegistered(ServiceIdentifier::Camera)) << keepAlive;
    }
    // Still observed: its frames reach the default view.
    auto* camera = dynamic_cast<CameraService*>(manager.getServiceForName(ServiceIdentifier::Camera));
    ASSERT_NE(camera, nullptr);
    std::vector<ovrix::sdk::ManagedCameraFrame> frames{posedFrame(translation(1, 2, 3))};
    // Casts to the observer-manager base to reach iterateObservers and deliver frames as the
    // camera would.
    static_cast<ovrix::common_code::ObserverManager<CameraServiceObserver>&>(*camera).iterateObservers(
        [&](CameraServiceObserver* observer) { observer->newCameraFramesAvailable(frames); });
    expectMatrix(service->getDefaultViewMatrix(), kDefaultView, "after a refused termination");

    service->removeImageTracker(*image);
    manager.setKeepServiceAlive(ServiceIdentifier::Camera, false);
    // Once the tracker is gone and keep-alive is off, the camera may go.
    manager.unregisterService(ServiceIdentifier::Camera);
    EXPECT_FALSE(manager.isServiceRegistered(ServiceIdentifier::Camera));
}

TEST_F(ComputerVisionServiceTest, ACameraThatOutlivesTheServiceNoLongerCallsIt) {
    // The keeper vetoes Camera termination, so the camera outlives the service.
    manager.addObserver(keeper);
    auto* camera = dynamic_cast<CameraService*>(manager.getServiceForName(ServiceIdentifier::Camera));
    ASSERT_NE(camera, nullptr);
    std::vector<ovrix::sdk::ManagedCameraFrame> frames{ovrix::sdk::ManagedCameraFrame(ovrix::sdk::CameraFrame())};
    const auto deliver = [&] {
        int observers = 0;
        // Counts observers while delivering, so the count shows whether the service is still
        // registered with the camera.
        auto& cameraObservers = static_cast<ovrix::common_code::ObserverManager<CameraServiceObserver>&>(*camera);
        cameraObservers.iterateObservers([&](CameraServiceObserver* observer) {
            ++observers;
            observer->newCameraFramesAvailable(frames);
        });
        return observers;
    };
    const int withService = deliver();
    manager.unregisterService(ServiceIdentifier::ComputerVision);
    // Cleared because the service is gone; TearDown's unregister then finds nothing.
    service = nullptr;
    ASSERT_EQ(manager.getServiceForName(ServiceIdentifier::Camera), camera) << "kept by the other observer";
    // Exactly one observer fewer: the service deregistered from the camera.
    EXPECT_EQ(deliver(), withService - 1);
}

// A tracker removed from inside its own callback stays until the tick ends; work queued with
// runAfterTick runs then, or at once outside a tick.
TEST_F(ComputerVisionServiceTest, ATrackerReleasedFromItsCallbackGoesWhenTheTickEnds) {
    auto observer = std::make_shared<CallbackObserver>();
    auto image = imageTracker(observer);
    ASSERT_TRUE(service->addImageTracker(*image).success);
    std::vector<std::string> order;
    observer->onBegin = [&] {
        order.push_back("callback");
        service->removeImageTracker(*image);
        service->runAfterTick([&] { order.push_back("after tick"); });
        order.push_back("callback returns");
    };
    plugin->image->script(imageState(1, 0), Matrix4());
    calls.take();
    service->update();
    EXPECT_EQ(order, (Calls{"callback", "callback returns", "after tick"}));
    // The remove call reaches the plug-in only after the state call, at the end of the tick.
    EXPECT_EQ(calls.take(), (Calls{"image state", "image remove"}));
    service->update();
    EXPECT_TRUE(stateCalls().empty()) << "not processed again";

    observer->onBegin = nullptr;

    bool ran = false;
    // Outside a tick the action runs before runAfterTick returns.
    service->runAfterTick([&] { ran = true; });
    EXPECT_TRUE(ran) << "outside a tick at once";
}

}  // namespace
}  // namespace ovrix::universal_sdk
