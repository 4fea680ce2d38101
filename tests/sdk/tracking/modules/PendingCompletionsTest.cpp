/*
 * Tests a queue of deferred answers tied to registrations. enroll hands out distinct
 * registrations, record queues a callable against one, deliver runs the queued callables and
 * forgets them, and withdraw ends a registration so none of its answers run afterwards. The cases
 * cover order, single delivery, late records against a withdrawn registration, calls made from
 * inside a running answer, and an answer that throws.
 */
#include "sdk/tracking/modules/PendingCompletions.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace ovrix::universal_sdk {
namespace {

TEST(PendingCompletions, DeliversRecordedAnswersOnceInTheirOrder) {
    PendingCompletions completions;
    const auto first = completions.enroll();
    const auto second = completions.enroll();
    EXPECT_NE(first, second);

    std::string calls;
    // The answers of the two registrations are interleaved on purpose: "abc" rather than "acb"
    // shows that deliver keeps the global recording order instead of grouping answers by
    // registration.
    completions.record(first, [&] { calls += "a"; });
    completions.record(second, [&] { calls += "b"; });
    completions.record(first, [&] { calls += "c"; });
    EXPECT_EQ(calls, "") << "answers wait for the delivery";
    completions.deliver();
    EXPECT_EQ(calls, "abc");
    completions.deliver();
    EXPECT_EQ(calls, "abc") << "an answer is delivered once";
}

TEST(PendingCompletions, AWithdrawnRegistrationGetsNothingAndANewOneIsAnother) {
    PendingCompletions completions;
    const auto removed = completions.enroll();
    const auto kept = completions.enroll();
    std::string calls;
    completions.record(removed, [&] { calls += "pending "; });
    completions.record(kept, [&] { calls += "kept "; });
    completions.withdraw(removed);
    // Recording against a withdrawn registration is accepted without error; the answer is simply
    // dropped at delivery.
    completions.record(removed, [&] { calls += "late "; });

    const auto again = completions.enroll();
    // Registrations are not reused, so answers still recorded under the old value can never reach
    // the new one.
    EXPECT_NE(again, removed) << "a tracker taken again must not inherit answers meant for its old registration";
    EXPECT_FALSE(completions.isEnrolled(removed));
    EXPECT_TRUE(completions.isEnrolled(again));
    completions.deliver();
    EXPECT_EQ(calls, "kept ");
}

// Inside a delivery, a newly recorded answer waits for the next deliver, and a withdraw skips that
// registration's remaining answers in the current batch. A withdraw of the registration whose
// answer is running returns instead of blocking on itself.
TEST(PendingCompletions, AnswersMayRecordAndWithdrawWhileBeingDelivered) {
    PendingCompletions completions;
    const auto a = completions.enroll();
    const auto b = completions.enroll();
    std::string calls;
    completions.record(a, [&] {
        calls += "a1 ";
        completions.record(a, [&] { calls += "a2 "; });  // waits for the next delivery
        completions.withdraw(b);                           // b's answer later in this batch is skipped
    });
    completions.record(b, [&] { calls += "b1 "; });
    completions.record(a, [&] {
        calls += "a3 ";
        completions.withdraw(a);  // its own registration: no wait on itself
    });

    completions.deliver();
    // b1 was skipped because a1 withdrew b, and a2 was held over to the next batch.
    EXPECT_EQ(calls, "a1 a3 ");
    completions.deliver();
    EXPECT_EQ(calls, "a1 a3 ") << "a2 belonged to a registration withdrawn before its delivery";
}

// The exception leaves deliver to the caller, and the second answer of that batch is thrown away
// unrun. Later records and deliveries still work, so after ends at 1.
TEST(PendingCompletions, AnAnswerThatThrowsLeavesTheRestForNothingAndTheQueueUsable) {
    PendingCompletions completions;
    const auto registration = completions.enroll();
    int after = 0;
    completions.record(registration, [] { throw std::runtime_error("tracker failed"); });
    completions.record(registration, [&] { ++after; });
    EXPECT_THROW(completions.deliver(), std::runtime_error);

    completions.record(registration, [&] { ++after; });
    completions.deliver();
    EXPECT_EQ(after, 1) << "the batch that threw is gone; the queue goes on";
}

}  // namespace
}  // namespace ovrix::universal_sdk
