/*
 * Tests the per-thread quality-of-service class. Each request runs on a fresh thread, so the class
 * starts unspecified there and the test thread is left untouched. Accepted requests are read back
 * through qos_class_self. Refused ones return EINVAL and leave the class unspecified.
 */
#include "platform/compat/pthread/qos.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

namespace {

struct Outcome {
    qos_class_t before = QOS_CLASS_UNSPECIFIED;
    // Starts at -1 so that a result never written cannot pass as 0.
    int result = -1;
    qos_class_t after = QOS_CLASS_UNSPECIFIED;
};

Outcome setOnFreshThread(qos_class_t qos, int relativePriority) {
    Outcome outcome;
    std::thread worker([&] {
        outcome.before = qos_class_self();
        outcome.result = pthread_set_qos_class_self_np(qos, relativePriority);
        outcome.after = qos_class_self();
    });
    // The worker writes outcome by reference, so it must finish before outcome is returned.
    worker.join();
    return outcome;
}

TEST(PthreadQos, ClassIsRecordedPerThread) {
    const Outcome outcome = setOnFreshThread(QOS_CLASS_USER_INTERACTIVE, 0);
    EXPECT_EQ(outcome.before, QOS_CLASS_UNSPECIFIED);
    EXPECT_EQ(outcome.result, 0);
    EXPECT_EQ(outcome.after, QOS_CLASS_USER_INTERACTIVE);
    EXPECT_EQ(static_cast<unsigned>(QOS_CLASS_USER_INTERACTIVE), 33u);
    // The test thread never set a class.
    EXPECT_EQ(qos_class_self(), QOS_CLASS_UNSPECIFIED);
}

TEST(PthreadQos, InvalidRequestsAreRefusedAndChangeNothing) {
    struct Case {
        qos_class_t qos;
        int relativePriority;
        int expected;
    };
    // QOS_MIN_RELATIVE_PRIORITY is the lowest accepted value. One below it, or any positive value,
    // is refused.
    const Case cases[] = {
        {QOS_CLASS_USER_INTERACTIVE, QOS_MIN_RELATIVE_PRIORITY, 0},
        {QOS_CLASS_UTILITY, 0, 0},
        {QOS_CLASS_USER_INTERACTIVE, QOS_MIN_RELATIVE_PRIORITY - 1, EINVAL},
        {QOS_CLASS_USER_INTERACTIVE, 1, EINVAL},
        {static_cast<qos_class_t>(0x22), 0, EINVAL},
    };
    for (const Case& c : cases) {
        const Outcome outcome = setOnFreshThread(c.qos, c.relativePriority);
        EXPECT_EQ(outcome.result, c.expected) << c.qos << " " << c.relativePriority;
        EXPECT_EQ(outcome.after, c.expected == 0 ? c.qos : QOS_CLASS_UNSPECIFIED);
    }
}

}  // namespace
