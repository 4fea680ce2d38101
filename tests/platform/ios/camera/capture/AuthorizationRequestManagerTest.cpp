/*
 * Tests OXAuthorizationRequestManager against the capture and sensor rigs. Kinds 0, 1 and 2 are
 * checked through the camera, location and photo statuses. Static helpers are checked case by
 * case: feature bits to kinds, statuses to names, and keys to service names. Requests whose kinds
 * are all determined answer inside the call. Otherwise the manager runs one pass that asks one
 * kind at a time. The rigs deliver platform answers on answerQueue, and the pass continues only
 * when the test drains the main queue, which is also where completions run. Completions that join
 * a running pass are answered together, in request order, from the first request's kinds.
 */
#include "platform/compat/avfoundation/AVCaptureDevice.h"
#include "platform/compat/avfoundation/CaptureRig.h"
#include "platform/compat/coremotion/SensorRig.h"
#include "platform/compat/dispatch/queue.h"
#include "platform/compat/foundation/NSNumber.h"
#include "platform/compat/foundation/NSThread.h"
#include "platform/ios/camera/capture/OXAuthorizationRequestManager.h"
#include "tests/support/Eventually.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using ovrix::compat::CaptureRig;
using ovrix::compat::SensorRig;
using Manager = OXAuthorizationRequestManager;

// What one completion was told, and whether it ran on the main thread.
struct Answer {
    std::string name;
    bool allAuthorized = false;
    // A copy of the error, since the completion receives only a pointer that may not outlive the
    // call.
    std::optional<NSError> error;
    bool onMainThread = false;
};

// The unauthorized services an error lists, with their statuses.
std::map<std::string, NSInteger> unauthorizedServices(const NSError& error) {
    std::map<std::string, NSInteger> services;
    // A missing dictionary fails the expectation and yields an empty map, so the caller's
    // comparison fails too.
    const auto* dictionary =
        error.userInfo().objectOfTypeForKey<NSDictionary>(Manager::kUnauthorizedAppleiOSSDKAPIsKey);
    EXPECT_NE(dictionary, nullptr) << error.description();
    if (dictionary != nullptr) {
        for (const auto& [key, value] : *dictionary) {
            // Each value must be an NSNumber; a non-number is recorded as -1 so the map comparison
            // shows the key.
            const auto* number = std::any_cast<NSNumber>(&value);
            EXPECT_NE(number, nullptr) << key;
            services[key] = number != nullptr ? number->integerValue() : -1;
        }
    }
    return services;
}

// Every test starts and ends with both rigs reset (nothing determined, nothing waiting) and the
// main queue drained; its answer queue is gone before the rigs are reset.
class AuthorizationRequests : public ::testing::Test {
protected:
    // Both rigs are reset before the manager is created, so no status or pending request carries
    // over from another test.
    void SetUp() override {
        CaptureRig::shared().reset();
        SensorRig::shared().reset();
        manager = Manager::init();
    }

    // Draining after the answer queue is released lets any completion already posted to the main
    // queue run while the manager and answers still exist. Only then are the manager and the rigs
    // reset, and a final drain runs whatever the resets posted.
    void TearDown() override {
        answerQueue.reset();
        ovrix::compat::drainMainQueue();
        manager.reset();
        CaptureRig::shared().reset();
        SensorRig::shared().reset();
        ovrix::compat::drainMainQueue();
    }

    // Returns a completion tagged with name that records the flag, a copy of any error, and
    // whether it ran on the main thread.
    Manager::Completion record(std::string name) {
        return [this, name](bool allAuthorized, const NSError* error) {
            Answer answer{name, allAuthorized, std::nullopt, NSThread::isMainThread()};
            if (error != nullptr) {
                answer.error = *error;
            }
            answers.push_back(answer);
        };
    }

    // Drains the main queue until `count` completions have run (bounded, for liveness).
    void awaitAnswers(std::size_t count) {
        // The main queue is drained on every poll, because the manager moves platform answers onto
        // it and only draining runs them.
        EXPECT_TRUE(ovrix::test::eventually([&] {
            ovrix::compat::drainMainQueue();
            return answers.size() >= count;
        })) << "waited for " << count << " answers";
    }

    // The platform's answers arrive on this queue, not on the main one.
    dispatch_queue_t answerQueue = dispatch_queue_create("com.ovrix.test.authorization_answers", DISPATCH_QUEUE_SERIAL);
    std::shared_ptr<Manager> manager;
    // Written by completions, which run on the main thread: the test's own.
    std::vector<Answer> answers;
};

// Kinds come out ascending, each once. For example, 1|64 gives {0,1}, 64 alone gives {0,1} too,
// 128|1 gives {0,2}, and 1|8|4 gives only {0}. Bits 2, 16 and 32 require nothing. NSUIntegerMax
// sets every bit and still yields each of the three kinds once.
TEST(OXAuthorizationRequestManager, FeaturesRequireTheirKindsEachOnceInOrder) {
    struct Case {
        NSUInteger features;
        std::vector<NSUInteger> kinds;
    };
    const Case cases[] = {
        {1 | 64, {0, 1}}, {128, {2}},          {2, {}},    {1 | 8 | 4, {0}},
        {0, {}},          {64, {0, 1}},        {128 | 1, {0, 2}}, {NSUIntegerMax, {0, 1, 2}},
        {16 | 32, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Manager::restrictedAppleiOSSDKAPIAuthorizationsForRequiredFeatures(c.features), c.kinds)
            << "features " << c.features;
    }
}

TEST(OXAuthorizationRequestManager, NamesStatusesAndServices) {
    struct Case {
        NSInteger status;
        const char* key;
        const char* text;
    };
    // Each key has its own range. Camera and photos stop at 3 and 4, location at 4. Anything
    // outside the range, including -1, gives "Unknown" plus the key. A key that is not known is
    // echoed back whatever the status, and the empty key gives an empty string.
    const Case cases[] = {
        {0, "AVAuthorizationStatus", "AVAuthorizationStatusNotDetermined"},
        {1, "AVAuthorizationStatus", "AVAuthorizationStatusRestricted"},
        {2, "AVAuthorizationStatus", "AVAuthorizationStatusDenied"},
        {3, "AVAuthorizationStatus", "AVAuthorizationStatusAuthorized"},
        {4, "AVAuthorizationStatus", "Unknown AVAuthorizationStatus"},
        {-1, "AVAuthorizationStatus", "Unknown AVAuthorizationStatus"},
        {0, "CLAuthorizationStatus", "kCLAuthorizationStatusNotDetermined"},
        {1, "CLAuthorizationStatus", "kCLAuthorizationStatusRestricted"},
        {2, "CLAuthorizationStatus", "kCLAuthorizationStatusDenied"},
        {3, "CLAuthorizationStatus", "kCLAuthorizationStatusAuthorizedAlways"},
        {4, "CLAuthorizationStatus", "kCLAuthorizationStatusAuthorizedWhenInUse"},
        {5, "CLAuthorizationStatus", "Unknown CLAuthorizationStatus"},
        {0, "PHAuthorizationStatus", "PHAuthorizationStatusNotDetermined"},
        {1, "PHAuthorizationStatus", "PHAuthorizationStatusRestricted"},
        {2, "PHAuthorizationStatus", "PHAuthorizationStatusDenied"},
        {3, "PHAuthorizationStatus", "PHAuthorizationStatusAuthorized"},
        {4, "PHAuthorizationStatus", "PHAuthorizationStatusLimited"},
        {5, "PHAuthorizationStatus", "Unknown PHAuthorizationStatus"},
        {2, "SomethingElse", "SomethingElse"},
        {2, "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Manager::stringFromAuthorizationStatus(c.status, c.key), c.text) << c.key << " " << c.status;
    }
    // The three known keys map to service names; any other key is returned unchanged.
    EXPECT_EQ(Manager::humanReadableDescriptionForUnauthorizedAppleiOSSDKAPI("AVAuthorizationStatus"), "Camera");
    EXPECT_EQ(Manager::humanReadableDescriptionForUnauthorizedAppleiOSSDKAPI("CLAuthorizationStatus"), "GPS");
    EXPECT_EQ(Manager::humanReadableDescriptionForUnauthorizedAppleiOSSDKAPI("PHAuthorizationStatus"), "Camera Roll");
    EXPECT_EQ(Manager::humanReadableDescriptionForUnauthorizedAppleiOSSDKAPI("Bluetooth"), "Bluetooth");
}

TEST_F(AuthorizationRequests, DeterminedKindsAreAnsweredAtOnceFromTheirStatuses) {
    struct Case {
        const char* name;
        std::vector<NSUInteger> kinds;
        AVAuthorizationStatus camera;
        CLAuthorizationStatus location;
        PHAuthorizationStatus photos;
        std::map<std::string, NSInteger> unauthorized;
    };
    // Only the required kinds are checked. A denied camera does not count when only kinds 1 and 2
    // are required. Limited photos counts as unauthorized with status 4, while always and
    // when-in-use location are authorized. The duplicate 0 in the fourth case is reported once.
    // Kind 7 is neither asked for nor reported.
    const Case cases[] = {
        {"nothing required", {}, AVAuthorizationStatusNotDetermined, kCLAuthorizationStatusNotDetermined,
         PHAuthorizationStatusNotDetermined, {}},
        {"camera denied", {0}, AVAuthorizationStatusDenied, kCLAuthorizationStatusNotDetermined,
         PHAuthorizationStatusNotDetermined, {{"AVAuthorizationStatus", 2}}},
        {"camera restricted", {0}, AVAuthorizationStatusRestricted, kCLAuthorizationStatusNotDetermined,
         PHAuthorizationStatusNotDetermined, {{"AVAuthorizationStatus", 1}}},
        {"location when in use, photos limited", {1, 2}, AVAuthorizationStatusDenied,
         kCLAuthorizationStatusAuthorizedWhenInUse, PHAuthorizationStatusLimited, {{"PHAuthorizationStatus", 4}}},
        {"location always, photos authorized", {2, 1}, AVAuthorizationStatusDenied,
         kCLAuthorizationStatusAuthorizedAlways, PHAuthorizationStatusAuthorized, {}},
        {"all three refused", {0, 1, 2, 0}, AVAuthorizationStatusDenied, kCLAuthorizationStatusRestricted,
         PHAuthorizationStatusDenied,
         {{"AVAuthorizationStatus", 2}, {"CLAuthorizationStatus", 1}, {"PHAuthorizationStatus", 2}}},
        {"an unknown kind counts as determined and is not checked", {7, 0}, AVAuthorizationStatusAuthorized,
         kCLAuthorizationStatusNotDetermined, PHAuthorizationStatusNotDetermined, {}},
        {"an unknown kind alone", {7}, AVAuthorizationStatusNotDetermined, kCLAuthorizationStatusNotDetermined,
         PHAuthorizationStatusNotDetermined, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture persists across cases, so answers are cleared for each one.
        answers.clear();
        CaptureRig::shared().setAuthorizationStatus(c.camera);
        SensorRig::shared().setLocationAuthorizationStatus(c.location);
        SensorRig::shared().setPhotoAuthorizationStatus(c.photos);

        // Every required kind is determined here, so the completion must have run before this call
        // returns.
        manager->requestRestrictedAppleiOSSDKAPIAuthorization(c.kinds, record("only"));
        // Answered inside the request: nobody was asked.
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_TRUE(answers[0].onMainThread);
        EXPECT_FALSE(manager->isProcessingAuthorizationRequests());
        EXPECT_FALSE(manager->isRequestingRestrictedAppleiOSSDKAPIAuthorization());
        EXPECT_EQ(manager->locationManager(), nullptr);
        EXPECT_EQ(SensorRig::shared().pendingLocationRequests(), 0u);
        EXPECT_EQ(SensorRig::shared().pendingPhotoRequests(), 0u);
        EXPECT_EQ(answers[0].allAuthorized, c.unauthorized.empty());
        if (c.unauthorized.empty()) {
            EXPECT_FALSE(answers[0].error.has_value());
        } else {
            ASSERT_TRUE(answers[0].error.has_value());
            const NSError& error = *answers[0].error;
            // Refusals use one fixed domain, code and message; only the userInfo dictionary varies
            // by case.
            EXPECT_EQ(error.domain(), "com.ovrix.vistrel.AuthorizationStates");
            EXPECT_EQ(error.code(), 960);
            EXPECT_EQ(error.localizedDescription(), "Not all required APIs are authorized.");
            EXPECT_EQ(unauthorizedServices(error), c.unauthorized);
        }
    }
}

TEST_F(AuthorizationRequests, AsksForUndeterminedKindsOneAfterTheOtherAndAnswersOnTheMainThread) {
    // The rigs start undetermined, so this starts a pass that asks for the camera first.
    manager->requestRestrictedAppleiOSSDKAPIAuthorization({0, 1}, record("first"));
    EXPECT_TRUE(manager->isProcessingAuthorizationRequests());
    EXPECT_TRUE(manager->isRequestingRestrictedAppleiOSSDKAPIAuthorization());
    // The camera is asked first; location waits for its answer.
    EXPECT_EQ(SensorRig::shared().pendingLocationRequests(), 0u);
    EXPECT_EQ(manager->locationManager(), nullptr);

    // A second request joins the running pass and asks nothing of its own (its kinds are not
    // this pass's).
    manager->requestRestrictedAppleiOSSDKAPIAuthorization({2}, record("second"));
    EXPECT_EQ(SensorRig::shared().pendingPhotoRequests(), 0u);

    // The camera's answer comes on another queue; the pass goes on only on the main queue.
    CaptureRig::shared().answerAccessRequests(true, answerQueue);
    EXPECT_TRUE(ovrix::test::eventually([&] {
        ovrix::compat::drainMainQueue();
        return SensorRig::shared().pendingLocationRequests() == 1u;
    }));
    EXPECT_NE(manager->locationManager(), nullptr);
    EXPECT_TRUE(answers.empty());

    // An answer the pass does not wait for changes nothing.
    manager->authorizationStatusDetermined(0);
    manager->authorizationStatusDetermined(2);
    EXPECT_TRUE(manager->isProcessingAuthorizationRequests());
    EXPECT_TRUE(answers.empty());

    // Denying location ends the pass. Both completions run, first then second, with the same error
    // built from the first request's kinds.
    EXPECT_EQ(SensorRig::shared().answerLocationRequests(kCLAuthorizationStatusDenied, answerQueue), 1u);
    awaitAnswers(2);
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].name, "first");
    EXPECT_EQ(answers[1].name, "second");
    for (const Answer& answer : answers) {
        SCOPED_TRACE(answer.name);
        EXPECT_TRUE(answer.onMainThread);
        EXPECT_FALSE(answer.allAuthorized);
        ASSERT_TRUE(answer.error.has_value());
        // From the first request's kinds: the camera was granted, location denied.
        EXPECT_EQ(unauthorizedServices(*answer.error),
                  (std::map<std::string, NSInteger>{{"CLAuthorizationStatus", 2}}));
    }
    EXPECT_FALSE(manager->isProcessingAuthorizationRequests());
    EXPECT_EQ(SensorRig::shared().pendingPhotoRequests(), 0u);

    // Idle again: a later request starts its own pass.
    SensorRig::shared().setPhotoAuthorizationStatus(PHAuthorizationStatusAuthorized);
    manager->requestRestrictedAppleiOSSDKAPIAuthorization({2, 0}, record("third"));
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_TRUE(answers[2].allAuthorized);
}

TEST_F(AuthorizationRequests, ThePhotoLibraryIsAskedWhenUndetermined) {
    manager->requestRestrictedAppleiOSSDKAPIAuthorization({2}, record("photos"));
    // Photos are undetermined after the reset, so exactly one photo request is pending until the
    // rig answers it.
    EXPECT_EQ(SensorRig::shared().pendingPhotoRequests(), 1u);
    EXPECT_EQ(SensorRig::shared().answerPhotoRequests(PHAuthorizationStatusLimited, answerQueue), 1u);
    awaitAnswers(1);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_FALSE(answers[0].allAuthorized);
    ASSERT_TRUE(answers[0].error.has_value());
    EXPECT_EQ(unauthorizedServices(*answers[0].error),
              (std::map<std::string, NSInteger>{{"PHAuthorizationStatus", 4}}));
}

// The outer completion runs on the main queue after photos are denied and issues a new request.
// That request needs only location, already authorized, so it is answered at once with all
// authorized. The final drain shows that neither completion runs a second time.
TEST_F(AuthorizationRequests, ACompletionThatRequestsAgainStartsAPassOfItsOwn) {
    SensorRig::shared().setLocationAuthorizationStatus(kCLAuthorizationStatusAuthorizedAlways);
    manager->requestRestrictedAppleiOSSDKAPIAuthorization({2}, [this](bool allAuthorized, const NSError*) {
        answers.push_back({"outer", allAuthorized, std::nullopt, NSThread::isMainThread()});
        manager->requestRestrictedAppleiOSSDKAPIAuthorization({1}, record("inner"));
    });
    SensorRig::shared().answerPhotoRequests(PHAuthorizationStatusDenied, answerQueue);
    awaitAnswers(2);
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].name, "outer");
    EXPECT_FALSE(answers[0].allAuthorized);
    // The inner request was answered once, from its own kinds (location), not the outer pass's.
    EXPECT_EQ(answers[1].name, "inner");
    EXPECT_TRUE(answers[1].allAuthorized);
    ovrix::compat::drainMainQueue();
    EXPECT_EQ(answers.size(), 2u);
}

TEST_F(AuthorizationRequests, ARequestFromAnotherThreadMovesToTheMainQueue) {
    CaptureRig::shared().setAuthorizationStatus(AVAuthorizationStatusAuthorized);
    // The camera is already authorized, but because the request comes from another thread, even
    // the immediate answer is posted to the main queue instead of running on the caller.
    std::thread caller([&] { manager->requestRestrictedAppleiOSSDKAPIAuthorization({0}, record("elsewhere")); });
    caller.join();
    // Nothing ran on the caller's thread.
    EXPECT_TRUE(answers.empty());
    awaitAnswers(1);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_TRUE(answers[0].onMainThread);
    EXPECT_TRUE(answers[0].allAuthorized);
    EXPECT_FALSE(answers[0].error.has_value());
}

}  // namespace
