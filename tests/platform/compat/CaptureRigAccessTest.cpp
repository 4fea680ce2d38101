/*
 * Tests that camera access requests made through AVCaptureDevice are held by the shared CaptureRig
 * until a scripted answer arrives, run their handler on the queue the script names, and that the
 * authorization status follows either that answer or a status set directly. AccessAnswers records
 * each answer under a mutex because the handlers run on dispatch queues, not on the test thread,
 * and its await method polls until enough answers have arrived. The fixture resets the rig before
 * and after each test, so no status or waiting request carries over from one test to the next.
 */
#include "platform/compat/avfoundation/AVCaptureDevice.h"
#include "platform/compat/avfoundation/CaptureRig.h"
#include "platform/compat/dispatch/dispatch.h"
#include "tests/support/Eventually.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using ovrix::compat::CaptureRig;

// The answers access requests got: whether access was granted and the label of the queue the
// answer ran on, in the order they came.
class AccessAnswers {
public:
    std::function<void(bool)> handler() {
        // The handler captures this, so the AccessAnswers object must outlive every handler that
        // may still run.
        return [this](bool granted) {
            std::lock_guard<std::mutex> lock(_mutex);
            // The label of the current queue is recorded so that the tests can compare it with the
            // queue given to answerAccessRequests.
            _answers.push_back({granted, dispatch_queue_get_label(DISPATCH_CURRENT_QUEUE_LABEL)});
        };
    }

    struct Answer {
        bool granted;
        std::string queue;
    };

    // Waits (bounded) until `count` answers came.
    std::vector<Answer> await(std::size_t count) {
        // On timeout the EXPECT fails but the method still returns whatever has arrived, which is
        // why callers check the size with ASSERT_EQ before they index.
        EXPECT_TRUE(ovrix::test::eventually([&] {
            std::lock_guard<std::mutex> lock(_mutex);
            return _answers.size() >= count;
        })) << "waited for "
            << count << " answers";
        // Returns a copy taken under the lock, so the caller can read it while later answers are
        // still being appended.
        std::lock_guard<std::mutex> lock(_mutex);
        return _answers;
    }

private:
    std::mutex _mutex;
    std::vector<Answer> _answers;
};

class CaptureRigAccess : public ::testing::Test {
protected:
    // The rig is process-wide, so both hooks clear it.
    void SetUp() override { CaptureRig::shared().reset(); }
    void TearDown() override { CaptureRig::shared().reset(); }
};

TEST_F(CaptureRigAccess, TheUserAnswersOnTheScriptedQueueAndTheAnswerDecidesTheStatus) {
    AccessAnswers answers;
    // Asked before the user answers: the request waits.
    AVCaptureDevice::requestAccessForMediaType(AVMediaTypeVideo, answers.handler());
    // While the request waits, the status stays NotDetermined.
    EXPECT_EQ(AVCaptureDevice::authorizationStatusForMediaType(AVMediaTypeVideo), AVAuthorizationStatusNotDetermined);

    dispatch_queue_t queue = dispatch_queue_create("com.ovrix.test.access", DISPATCH_QUEUE_SERIAL);
    // This answers the waiting request on this queue and also fixes the status to Authorized.
    CaptureRig::shared().answerAccessRequests(true, queue);
    EXPECT_EQ(AVCaptureDevice::authorizationStatusForMediaType(AVMediaTypeVideo), AVAuthorizationStatusAuthorized);
    // Asked once more: authorized already, answered at once.
    AVCaptureDevice::requestAccessForMediaType(AVMediaTypeVideo, answers.handler());
    // The two answers are the request that waited and the second request, which was answered at
    // once.
    const std::vector<AccessAnswers::Answer> granted = answers.await(2);
    ASSERT_EQ(granted.size(), 2u);
    for (const AccessAnswers::Answer& answer : granted) {
        EXPECT_TRUE(answer.granted);
        EXPECT_EQ(answer.queue, "com.ovrix.test.access");
    }

    // Denied in Settings: the status decides, not the scripted answer.
    CaptureRig::shared().setAuthorizationStatus(AVAuthorizationStatusDenied);
    // With the status Denied, the request is answered false, and it still runs on the scripted
    // queue.
    AVCaptureDevice::requestAccessForMediaType(AVMediaTypeVideo, answers.handler());
    const std::vector<AccessAnswers::Answer> denied = answers.await(3);
    ASSERT_EQ(denied.size(), 3u);
    EXPECT_FALSE(denied[2].granted);
    EXPECT_EQ(denied[2].queue, "com.ovrix.test.access");
}

TEST_F(CaptureRigAccess, ARefusalMakesTheStatusDeniedAndADeterminedStatusIsAnsweredWithoutAScript) {
    AccessAnswers answers;
    dispatch_queue_t queue = dispatch_queue_create("com.ovrix.test.refusal", DISPATCH_QUEUE_SERIAL);
    // Scripting an answer while no request waits leaves the status unchanged.
    CaptureRig::shared().answerAccessRequests(false, queue);
    EXPECT_EQ(AVCaptureDevice::authorizationStatusForMediaType(AVMediaTypeVideo), AVAuthorizationStatusNotDetermined)
        << "nobody asked yet";
    AVCaptureDevice::requestAccessForMediaType(AVMediaTypeVideo, answers.handler());
    std::vector<AccessAnswers::Answer> got = answers.await(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_FALSE(got[0].granted);
    EXPECT_EQ(got[0].queue, "com.ovrix.test.refusal");
    EXPECT_EQ(AVCaptureDevice::authorizationStatusForMediaType(AVMediaTypeVideo), AVAuthorizationStatusDenied);

    CaptureRig::shared().reset();
    // After a reset there is no scripted queue; a status that is already determined is answered on
    // the global default queue.
    CaptureRig::shared().setAuthorizationStatus(AVAuthorizationStatusAuthorized);
    AVCaptureDevice::requestAccessForMediaType(AVMediaTypeVideo, answers.handler());
    got = answers.await(2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_TRUE(got[1].granted);
    EXPECT_EQ(got[1].queue, "global.default");
}

TEST_F(CaptureRigAccess, AResetDropsTheRequestsThatWait) {
    auto token = std::make_shared<int>(0);
    std::weak_ptr<int> watched = token;
    // The handler alone owns the token, so the weak_ptr shows whether the rig still holds the
    // handler.
    AVCaptureDevice::requestAccessForMediaType(AVMediaTypeVideo, [token = std::move(token)](bool) { ++*token; });
    EXPECT_FALSE(watched.expired()) << "the request waits for the user";
    CaptureRig::shared().reset();
    // The reset destroyed the handler without calling it.
    EXPECT_TRUE(watched.expired()) << "dropped, never answered";
    dispatch_queue_t queue = dispatch_queue_create("com.ovrix.test.dropped", DISPATCH_QUEUE_SERIAL);
    CaptureRig::shared().answerAccessRequests(true, queue);
    // The answer found no request, so the status it would have set never took effect.
    EXPECT_EQ(AVCaptureDevice::authorizationStatusForMediaType(AVMediaTypeVideo), AVAuthorizationStatusNotDetermined)
        << "no request was left to answer";
}

}  // namespace
