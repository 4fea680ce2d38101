#include "platform/compat/pthread/pthread_sched.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

namespace {

struct SchedulingOutcome {
    int result = -1;
    int policyAfter = -1;
    int priorityAfter = -1;
};

// Runs the request on a thread of its own so that the test thread keeps its scheduling.
SchedulingOutcome requestOnFreshThread(int policy, int priority) {
    SchedulingOutcome outcome;
    std::thread worker([&] {
        sched_param param{};
        param.sched_priority = priority;
        outcome.result = ovrix::compat::pthread_setschedparam(pthread_self(), policy, &param);
        sched_param after{};
        pthread_getschedparam(pthread_self(), &outcome.policyAfter, &after);
        outcome.priorityAfter = after.sched_priority;
    });
    worker.join();
    return outcome;
}

class PthreadSched : public testing::Test {
protected:
    void TearDown() override { ovrix::compat::setThreadSchedulingEnabled(false); }
};

TEST_F(PthreadSched, OffByDefaultRefusesAndLeavesTheThreadAlone) {
    EXPECT_FALSE(ovrix::compat::threadSchedulingEnabled());
    const SchedulingOutcome outcome = requestOnFreshThread(SCHED_RR, 20);
    EXPECT_EQ(outcome.result, EPERM);
    EXPECT_EQ(outcome.policyAfter, SCHED_OTHER);
}

TEST_F(PthreadSched, SwitchedOnPassesTheRequestToTheSystem) {
    ovrix::compat::setThreadSchedulingEnabled(true);
    ASSERT_TRUE(ovrix::compat::threadSchedulingEnabled());
    const SchedulingOutcome outcome = requestOnFreshThread(SCHED_RR, 20);
    // Whether the system grants a real-time policy depends on the process's privileges; what
    // the thread ends up with must agree with the answer either way.
    if (outcome.result == 0) {
        EXPECT_EQ(outcome.policyAfter, SCHED_RR);
        EXPECT_EQ(outcome.priorityAfter, 20);
    } else {
        EXPECT_EQ(outcome.result, EPERM);
        EXPECT_EQ(outcome.policyAfter, SCHED_OTHER);
    }
    // A priority outside the policy's range is refused by the system itself.
    EXPECT_EQ(requestOnFreshThread(SCHED_RR, 1000).result, EINVAL);
    EXPECT_EQ(ovrix::compat::pthread_setschedparam(pthread_self(), SCHED_RR, nullptr), EINVAL);
}

}  // namespace
