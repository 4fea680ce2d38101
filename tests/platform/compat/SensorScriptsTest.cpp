// The scripted sensors and AR frames where their behaviour is their own: authorization requests
// that wait for the rig's answer, and the hit tests a frame records.
#include "platform/compat/arkit/ARFrame.h"
#include "platform/compat/corelocation/CLLocationManager.h"
#include "platform/compat/coremotion/SensorRig.h"
#include "platform/compat/dispatch/queue.h"
#include "platform/compat/photos/PHPhotoLibrary.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using ovrix::compat::SensorRig;

// Records every authorization status the manager reports, in arrival order; the first test shares
// one instance between two managers.
class StatusDelegate : public CLLocationManagerDelegate {
public:
    // Registers the status-change selector as the one method this delegate answers.
    StatusDelegate() { addSelector("locationManager:didChangeAuthorizationStatus:"); }
    using CLLocationManagerDelegate::locationManager;
    void locationManager(CLLocationManager*, CLAuthorizationStatus status) override { statuses.push_back(status); }
    std::vector<CLAuthorizationStatus> statuses;
};

class SensorScripts : public ::testing::Test {
protected:
    // Runs whatever the rig's answers queued before the rig is reset, so no callback from one test
    // lands in the next, and every test starts with undetermined statuses.
    ~SensorScripts() override {
        ovrix::compat::drainMainQueue();
        SensorRig::shared().reset();
    }
};

TEST_F(SensorScripts, AuthorizationRequestsWaitForTheRigsAnswer) {
    SensorRig& rig = SensorRig::shared();
    std::vector<PHAuthorizationStatus> photo;
    PHPhotoLibrary::requestAuthorization([&](PHAuthorizationStatus s) { photo.push_back(s); });
    const auto delegate = std::make_shared<StatusDelegate>();
    {
        // Two location requests are made in this test, yet only one is counted as pending below,
        // and the shared delegate hears exactly one status.
        CLLocationManager gone;
        gone.setDelegate(delegate);
        gone.requestWhenInUseAuthorization();  // released before the answer: it hears nothing
    }
    CLLocationManager location;
    location.setDelegate(delegate);
    location.requestWhenInUseAuthorization();
    // Requests wait in the rig: draining the main queue answers nothing until the rig is told what
    // to answer.
    EXPECT_EQ(rig.pendingPhotoRequests(), 1u);
    EXPECT_EQ(rig.pendingLocationRequests(), 1u);
    ovrix::compat::drainMainQueue();
    EXPECT_TRUE(photo.empty());
    EXPECT_TRUE(delegate->statuses.empty());

    // Each answer call returns how many requests it answered and sets the shared status at once,
    // so the status queries below see it before any drain; the callbacks go onto the given queue
    // and run only at the next drain.
    EXPECT_EQ(rig.answerPhotoRequests(PHAuthorizationStatusDenied, dispatch_get_main_queue()), 1u);
    EXPECT_EQ(rig.answerLocationRequests(kCLAuthorizationStatusAuthorizedWhenInUse, dispatch_get_main_queue()), 1u);
    EXPECT_EQ(PHPhotoLibrary::authorizationStatus(), PHAuthorizationStatusDenied);
    EXPECT_EQ(CLLocationManager::authorizationStatus(), kCLAuthorizationStatusAuthorizedWhenInUse);
    ovrix::compat::drainMainQueue();
    EXPECT_EQ(photo, std::vector<PHAuthorizationStatus>{PHAuthorizationStatusDenied});
    EXPECT_EQ(delegate->statuses, std::vector<CLAuthorizationStatus>{kCLAuthorizationStatusAuthorizedWhenInUse});

    // Determined: the answer comes at once, on the main queue.
    PHPhotoLibrary::requestAuthorization([&](PHAuthorizationStatus s) { photo.push_back(s); });
    // Once a status is determined, no request is left waiting in the rig, but the completion still
    // needs a drain before it runs.
    EXPECT_EQ(rig.pendingPhotoRequests(), 0u);
    ovrix::compat::drainMainQueue();
    EXPECT_EQ(photo.size(), 2u);

    // Resetting the rig also forgets the answered statuses.
    rig.reset();
    EXPECT_EQ(PHPhotoLibrary::authorizationStatus(), PHAuthorizationStatusNotDetermined);
    EXPECT_EQ(CLLocationManager::authorizationStatus(), kCLAuthorizationStatusNotDetermined);
}

TEST(ARFrameScript, HitTestsAreAnsweredAndRecorded) {
    const auto plane = std::make_shared<ARAnchor>(matrix_identity_float4x4);
    ARFrameScript script;
    script.featurePoints = std::vector<simd_float3>{{1, 2, 3}, {4, 5, 6}};
    // Answers only for points left of x = 0.5, and only when the extent-plane type is among those
    // asked for, returning the shared plane anchor so the test can compare identity.
    script.hitTest = [plane](CGPoint point, ARHitTestResultType types) {
        ARHitTestResults results;
        if (point.x < 0.5 && (types & ARHitTestResultTypeExistingPlaneUsingExtent) != 0) {
            results.push_back(std::make_shared<ARHitTestResult>(ARHitTestResultTypeExistingPlaneUsingExtent,
                                                                matrix_identity_float4x4, plane));
        }
        return results;
    };
    const ARFrame frame(script);
    ASSERT_TRUE(frame.rawFeaturePoints());
    EXPECT_EQ(frame.rawFeaturePoints()->count(), 2u);
    // The points keep their scripted order, so index 1 is {4, 5, 6}.
    EXPECT_EQ(frame.rawFeaturePoints()->points()[1].y, 5.0f);
    const auto hits = frame.hitTest(CGPoint{0.25, 0.5}, ARHitTestResultTypeExistingPlaneUsingExtent);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0]->anchor(), plane);
    // A query that gets no results is still recorded: the list below holds both queries in call
    // order.
    EXPECT_TRUE(frame.hitTest(CGPoint{0.75, 0.5}, ARHitTestResultTypeFeaturePoint).empty());
    const auto queries = frame.hitTestQueries();
    ASSERT_EQ(queries.size(), 2u);
    EXPECT_EQ(queries[1].point.x, 0.75);
    EXPECT_EQ(queries[1].types, ARHitTestResultTypeFeaturePoint);

    // With an empty script there are no feature points and no camera, and a hit test with no
    // scripted function answers nothing.
    const ARFrame bare(ARFrameScript{});
    EXPECT_FALSE(bare.rawFeaturePoints());
    EXPECT_FALSE(bare.camera());
    EXPECT_TRUE(bare.hitTest(CGPoint{}, ARHitTestResultTypeFeaturePoint).empty());
}

}  // namespace
