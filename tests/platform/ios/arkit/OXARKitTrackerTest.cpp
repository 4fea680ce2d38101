/*
 * Exercises the ARKit tracker against the compat ARSession. Init prepares a configuration and
 * makes the tracker the session's delegate without running the session. Start, stop and
 * resetSession run or pause the session, and anchors and frames pass through it. Session events
 * fan out to observers in the order they were added, duplicates included, and a removal tells the
 * removed observer that its session ended. Failures reach the camera error callback under the
 * tracker's own domain and either end the session for every observer or rerun it. The static
 * helpers copy matrices column by column and turn normalised screen points by multiples of 90
 * degrees.
 */
#include "platform/ios/arkit/OXARKitTracker.h"

#include "platform/compat/arkit/ARAnchor.h"
#include "platform/compat/arkit/ARConfiguration.h"
#include "platform/compat/arkit/ARError.h"
#include "platform/compat/arkit/ARFrame.h"
#include "platform/compat/arkit/ARSession.h"
#include "platform/compat/dispatch/queue.h"
#include "platform/compat/foundation/NSLog.h"
#include "platform/ios/arkit/OXARKitTrackerObserver.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using ovrix::ios::OXARKitTrackerObserver;

// Every observer of a test writes into one log, so the order across observers shows.
class LoggingObserver : public OXARKitTrackerObserver {
public:
    // Holds the log by reference, so the vector must outlive the observer. The fixture declares
    // log before a and b, so log is destroyed after them.
    LoggingObserver(std::string name, std::vector<std::string>& log) : _name(std::move(name)), _log(log) {}
    void sessionDidChangeTrackingState(ARTrackingState state, ARTrackingStateReason reason) override {
        // State and reason are written as integers: ARTrackingStateLimited with
        // ARTrackingStateReasonExcessiveMotion shows as "A state 1 2" in the test below.
        _log.push_back(_name + " state " + std::to_string(state) + " " + std::to_string(reason));
    }
    void sessionWasInterrupted() override { _log.push_back(_name + " interrupted"); }
    void sessionDidEnd() override { _log.push_back(_name + " ended"); }

private:
    std::string _name;
    std::vector<std::string>& _log;
};

class ARKitTracker : public ::testing::Test {
protected:
    // The destructor body runs before the members are destroyed. Main-queue work still pending
    // when a test ends therefore runs while tracker, log and observers are still alive.
    ~ARKitTracker() override { ovrix::compat::drainMainQueue(); }

    // A fresh tracker for each test, so session runs, pauses and anchors start empty.
    std::shared_ptr<OXARKitTracker> tracker = OXARKitTracker::init();
    std::vector<std::string> log;
    LoggingObserver a{"A", log};
    LoggingObserver b{"B", log};
};

// The tracker is the session's delegate through a weak reference. No frame exists before a run, so
// prepareUpdate gives null, and relocalization is allowed.
TEST_F(ARKitTracker, InitPreparesTheSessionWithoutRunningIt) {
    const auto& config = tracker->arConfig();
    EXPECT_FALSE(config->isLightEstimationEnabled());
    EXPECT_EQ(config->planeDetection(), 1u);
    EXPECT_EQ(config->worldAlignment(), 0);
    EXPECT_TRUE(tracker->arSession()->runs().empty());
    EXPECT_EQ(tracker->arSession()->delegate().lock(), tracker);
    EXPECT_EQ(tracker->prepareUpdate(), nullptr);
    EXPECT_TRUE(tracker->sessionShouldAttemptRelocalization(tracker->arSession().get()));
}

// start runs the configuration with options 0 and stop pauses. resetSession adds a second pause
// and a second run of the same configuration with options 15, giving two runs and two pauses.
TEST_F(ARKitTracker, StartStopAndResetDriveTheSession) {
    tracker->start();
    tracker->stop();
    tracker->resetSession();
    const auto runs = tracker->arSession()->runs();
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].configuration, tracker->arConfig());
    EXPECT_EQ(runs[0].options, 0u);
    EXPECT_EQ(runs[1].configuration, tracker->arConfig());
    EXPECT_EQ(runs[1].options, 15u);
    EXPECT_EQ(tracker->arSession()->pauseCount(), 2u);

    const auto frame = std::make_shared<ARFrame>(ARFrameScript{});
    // Once the session has a current frame, prepareUpdate hands back that same frame.
    ovrix::compat::setCurrentFrame(tracker->arSession(), frame);
    EXPECT_EQ(tracker->prepareUpdate(), frame);

    const auto anchor = std::make_shared<ARAnchor>(matrix_identity_float4x4);
    EXPECT_TRUE(tracker->addTrackingAnchor(anchor).success);
    // A null anchor is refused with an error in the tracker's domain and is not added, so the
    // session holds only the first anchor.
    const auto refused = tracker->addTrackingAnchor(nullptr);
    EXPECT_FALSE(refused.success);
    EXPECT_EQ(refused.error.getDomain(), "com.ovrix.arkit");
    EXPECT_EQ(tracker->arSession()->anchors(), std::vector<std::shared_ptr<ARAnchor>>{anchor});
}

TEST_F(ARKitTracker, ObserversHearSessionEventsInOrder) {
    // Adding a twice keeps both entries: each event reaches A twice, then B, in the order added.
    tracker->addObserver(&a);
    tracker->addObserver(&a);
    tracker->addObserver(&b);
    ARCameraScript camera;
    camera.trackingState = ARTrackingStateLimited;
    camera.trackingStateReason = ARTrackingStateReasonExcessiveMotion;
    ovrix::compat::changeTrackingState(tracker->arSession(), std::make_shared<ARCamera>(camera));
    ovrix::compat::interrupt(tracker->arSession());
    // Ending the interruption reaches no observer; it is only logged, as the last system line
    // shows.
    ovrix::compat::endInterruption(tracker->arSession());
    ovrix::compat::drainMainQueue();
    EXPECT_EQ(log, (std::vector<std::string>{"A state 1 2", "A state 1 2", "B state 1 2", "A interrupted",
                                             "A interrupted", "B interrupted"}));
    const auto lines = ovrix::compat::systemLogLines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_NE(lines[lines.size() - 2].find("was interrupted."), std::string::npos);
    EXPECT_NE(lines.back().find("Interruption ended for ARSession <ARSession: "), std::string::npos);

    log.clear();
    // One removal drops both of A's entries, since the next interruption reaches only B, yet A
    // hears its end once.
    tracker->removeObserver(&a);
    EXPECT_EQ(log, std::vector<std::string>{"A ended"});
    log.clear();
    ovrix::compat::interrupt(tracker->arSession());
    ovrix::compat::drainMainQueue();
    EXPECT_EQ(log, std::vector<std::string>{"B interrupted"});

    // One never added is told as well.
    log.clear();
    tracker->removeObserver(&a);
    EXPECT_EQ(log, std::vector<std::string>{"A ended"});
}

// Each case uses its own tracker, so run counts start empty. Codes 100, 101 and 103 end the
// session, telling every observer and not rerunning it; 102 and 200 rerun the configuration once
// and tell the observers nothing.
TEST_F(ARKitTracker, FailuresReachThePlugInAndEndOrRerunTheSession) {
    struct Case {
        NSInteger code;
        bool ends;
    };
    for (const Case c : {Case{100, true}, Case{101, true}, Case{103, true}, Case{102, false}, Case{200, false}}) {
        SCOPED_TRACE(c.code);
        const auto t = OXARKitTracker::init();
        std::vector<std::string> caseLog;
        LoggingObserver first{"A", caseLog};
        LoggingObserver second{"B", caseLog};
        t->addObserver(&first);
        t->addObserver(&second);
        std::vector<ovrix::sdk::Error> errors;
        t->setOnCameraErrorCallback([&](const ovrix::sdk::Error& e) { errors.push_back(e); });
        const NSError error(ARErrorDomain, c.code, NSDictionary{{NSLocalizedDescriptionKey, std::string("It broke.")}});
        ovrix::compat::fail(t->arSession(), error);
        ovrix::compat::drainMainQueue();

        // Each failure reaches the callback once. It keeps its code and description but takes the
        // tracker's domain and has no underlying error.
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].getCode(), c.code);
        EXPECT_EQ(errors[0].getDomain(), "com.ovrix.arkit");
        EXPECT_EQ(errors[0].getMessage(), "It broke.");
        EXPECT_EQ(errors[0].getUnderlyingError(), nullptr);
        if (c.ends) {
            EXPECT_EQ(caseLog, (std::vector<std::string>{"A ended", "B ended"}));
            EXPECT_TRUE(t->arSession()->runs().empty());
        } else {
            EXPECT_TRUE(caseLog.empty());
            ASSERT_EQ(t->arSession()->runs().size(), 1u);
            EXPECT_EQ(t->arSession()->runs()[0].configuration, t->arConfig());
        }
        EXPECT_NE(ovrix::compat::systemLogLines().back().find("failed with error"), std::string::npos);
    }
}

TEST_F(ARKitTracker, AnObserverMayLeaveWhileBeingTold) {
    // Removes itself from inside its own interruption callback, which tells it at once that its
    // session ended.
    class Leaving : public OXARKitTrackerObserver {
    public:
        Leaving(OXARKitTracker& tracker, std::vector<std::string>& log) : _tracker(tracker), _log(log) {}
        void sessionDidChangeTrackingState(ARTrackingState, ARTrackingStateReason) override {}
        void sessionWasInterrupted() override {
            _log.push_back("leaving interrupted");
            _tracker.removeObserver(this);
        }
        void sessionDidEnd() override { _log.push_back("leaving ended"); }

    private:
        OXARKitTracker& _tracker;
        std::vector<std::string>& _log;
    } leaving(*tracker, log);
    tracker->addObserver(&leaving);
    tracker->addObserver(&b);
    tracker->sessionWasInterrupted(tracker->arSession().get());
    // The list is read again after each call: B moved to the place already passed.
    EXPECT_EQ(log, (std::vector<std::string>{"leaving interrupted", "leaving ended"}));
    log.clear();
    // B is still registered, so the next interruption reaches it alone.
    tracker->sessionWasInterrupted(tracker->arSession().get());
    EXPECT_EQ(log, std::vector<std::string>{"B interrupted"});
}

TEST(ARKitTrackerConversions, MatricesAndScreenPoints) {
    ::matrix_float4x4 m{};
    for (std::size_t c = 0; c < 4; ++c) {
        for (std::size_t r = 0; r < 4; ++r) {
            // Each element holds 10 × column + row, so its value shows where it lands.
            m.columns[c][r] = static_cast<float>(10 * c + r);
        }
    }
    float out[16] = {};
    EXPECT_TRUE(OXARKitTracker::matrix_float4x4(&m, out));
    // The output is column-major: out[4c + r] takes columns[c][r]. For example, out[6] is column
    // 1, row 2, value 12.
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(out[i], static_cast<float>(10 * (i / 4) + i % 4)) << i;
    }
    // A null source or a null destination gives false.
    EXPECT_FALSE(OXARKitTracker::matrix_float4x4(nullptr, out));
    EXPECT_FALSE(OXARKitTracker::matrix_float4x4(&m, nullptr));

    struct Case {
        float angle;
        CGPoint expected;
    };
    // For (x, y) = (0.2, 0.7): 90 gives (y, 1 − x) = (0.7, 0.8), 180 gives (1 − x, 1 − y) = (0.8,
    // 0.3), and 270 gives (1 − y, x) = (0.3, 0.2). 360, 450 and −90 wrap to 0, 90 and 270, and 45
    // leaves the point unchanged.
    const std::vector<Case> cases{{0, {0.2, 0.7}},   {90, {0.7, 0.8}},   {180, {0.8, 0.3}},  {270, {0.3, 0.2}},
                                  {360, {0.2, 0.7}}, {450, {0.7, 0.8}},  {-90, {0.3, 0.2}},  {45, {0.2, 0.7}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.angle);
        const CGPoint p = OXARKitTracker::adjustScreenCoordinate(CGPoint{0.2, 0.7}, c.angle);
        EXPECT_NEAR(p.x, c.expected.x, 1e-6);
        EXPECT_NEAR(p.y, c.expected.y, 1e-6);
    }
}

}  // namespace
