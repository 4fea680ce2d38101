/*
 * Runs named threading scenarios against the reentrant read-write lock ReadWriteInternal, then
 * checks the ReadWriteAccess guard types. Each Scenario pairs a name with a lambda. scenarios()
 * builds the list, and INSTANTIATE_TEST_SUITE_P runs each entry as its own test, named after it.
 * Threads coordinate through Gate objects and atomics. awaitWaiters polls waitingThreads() so that
 * a check runs only once another thread is actually blocked in the lock, not merely started.
 */
#include "engine/foundation/ReadWriteAccess.h"
#include "tests/support/Gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using keldra::ReadWriteInternal;

using ovrix::test::Gate;

// Returns once `count` threads are blocked in the lock.
void awaitWaiters(const ReadWriteInternal& lock, int count) {
    // Busy-waits with yield and has no timeout: if fewer than `count` threads ever block, the
    // scenario hangs instead of failing.
    while (lock.waitingThreads() < count) {
        std::this_thread::yield();
    }
}

struct Scenario {
    const char* name;
    std::function<void()> run;
};

std::vector<Scenario> scenarios() {
    return {
        {"aWriterReentersAsReader",
         [] {
             ReadWriteInternal lock;
             lock.addWriter();
             // The writer's own read request does not wait. `entered` staying false below shows
             // that removing that read level leaves the write still held.
             lock.addReader();  // returns at once
             lock.removeReader();
             // Still the writer: another thread's reader waits until the write ends.
             std::atomic<bool> entered{false};
             std::thread reader([&] {
                 lock.addReader();
                 entered = true;
                 lock.removeReader();
             });
             // Without this wait, the EXPECT_FALSE could pass only because the reader thread had
             // not yet reached addReader.
             awaitWaiters(lock, 1);
             EXPECT_FALSE(entered);
             lock.addWriter();  // re-entry
             lock.removeWriter();
             EXPECT_FALSE(entered);  // one write level left: nobody woken
             lock.removeWriter();
             reader.join();
             EXPECT_TRUE(entered);
         }},
        {"aSoleReaderUpgradesAtOnce",
         [] {
             ReadWriteInternal lock;
             // Joining the visitor guarantees its read level is gone, so this thread is the only
             // reader when it upgrades.
             std::thread visitor([&] {
                 lock.addReader();
                 lock.removeReader();
             });
             visitor.join();
             lock.addReader();
             lock.addReader();
             // Holding two read levels of its own and no others, this thread gets the write level
             // without waiting.
             lock.addWriter();
             EXPECT_EQ(lock.waitingThreads(), 0);
             lock.removeWriter();
             lock.removeReader();
             lock.removeReader();
         }},
        {"readersShareTheLock",
         [] {
             ReadWriteInternal lock;
             Gate bothInside;
             std::atomic<int> inside{0};
             auto reader = [&] {
                 lock.addReader();
                 if (++inside == 2) {
                     bothInside.open();
                 }
                 // Each reader stays inside the lock until both are in. If readers excluded each
                 // other, the second would never enter and both joins would hang.
                 bothInside.wait();
                 lock.removeReader();
             };
             std::thread first(reader);
             std::thread second(reader);
             first.join();
             second.join();
             EXPECT_EQ(inside, 2);
         }},
        {"aWriterWaitsForReadersToLeave",
         [] {
             ReadWriteInternal lock;
             Gate readerIn;
             Gate readerMayLeave;
             std::atomic<bool> written{false};
             int shared = 0;
             std::thread reader([&] {
                 lock.addReader();
                 readerIn.open();
                 readerMayLeave.wait();
                 // The writer must not have run while this read is held, so `shared` is still 0.
                 EXPECT_EQ(shared, 0);
                 lock.removeReader();
             });
             readerIn.wait();
             std::thread writer([&] {
                 lock.addWriter();
                 shared = 1;
                 written = true;
                 lock.removeWriter();
             });
             // The writer is now blocked behind the reader, so `written` must still be false.
             awaitWaiters(lock, 1);
             EXPECT_FALSE(written);
             readerMayLeave.open();
             reader.join();
             writer.join();
             EXPECT_TRUE(written);
             // Reading under the lock again checks that the writer's store is visible.
             lock.addReader();
             EXPECT_EQ(shared, 1);
             lock.removeReader();
         }},
        {"anUpgraderWaitsForTheOtherReaders",
         [] {
             ReadWriteInternal lock;
             Gate readerIn;
             Gate readerMayLeave;
             std::atomic<bool> upgraded{false};
             std::thread reader([&] {
                 lock.addReader();
                 readerIn.open();
                 readerMayLeave.wait();
                 lock.removeReader();
             });
             readerIn.wait();
             std::thread upgrader([&] {
                 lock.addReader();
                 // Upgrading must block while the other thread still holds a read level.
                 lock.addWriter();
                 upgraded = true;
                 lock.removeWriter();
                 lock.removeReader();
             });
             awaitWaiters(lock, 1);
             EXPECT_FALSE(upgraded);
             readerMayLeave.open();
             reader.join();
             upgrader.join();
             EXPECT_TRUE(upgraded);
         }},
        {"twoUpgradersBothEnd",
         [] {
             ReadWriteInternal lock;
             Gate bothReading;
             std::atomic<int> reading{0};
             std::atomic<int> writers{0};
             int counter = 0;
             // Both threads hold a read level before either asks to write. `writers` counts
             // threads inside the write section, so an increment yielding anything but 1 means two
             // writes overlapped. A deadlock here shows up as a hang.
             auto upgrader = [&] {
                 lock.addReader();
                 if (++reading == 2) {
                     bothReading.open();
                 }
                 bothReading.wait();
                 lock.addWriter();
                 EXPECT_EQ(++writers, 1);
                 ++counter;
                 --writers;
                 lock.removeWriter();
                 lock.removeReader();
             };
             std::thread first(upgrader);
             std::thread second(upgrader);
             first.join();
             second.join();
             EXPECT_EQ(counter, 2);
             lock.addWriter();  // nothing is left held
             lock.removeWriter();
         }},
        {"readersWaitWhileAnotherThreadWrites",
         [] {
             ReadWriteInternal lock;
             lock.addWriter();
             std::atomic<int> readersDone{0};
             std::vector<std::thread> readers;
             for (int i = 0; i < 3; ++i) {
                 readers.emplace_back([&] {
                     lock.addReader();
                     ++readersDone;
                     lock.removeReader();
                 });
             }
             // All three readers must be blocked before the write is released, so the release has
             // waiters to wake.
             awaitWaiters(lock, 3);
             EXPECT_EQ(readersDone, 0);
             lock.removeWriter();
             for (auto& reader : readers) {
                 reader.join();
             }
             EXPECT_EQ(readersDone, 3);
         }},
        {"readersAWriteKeptOutGetInBeforeTheNextWrite",
         [] {
             // A thread that writes in many short turns: the readers that waited for one turn
             // have read by the time its next turn begins.
             ReadWriteInternal lock;
             lock.addWriter();
             std::atomic<int> readersDone{0};
             std::vector<std::thread> readers;
             for (int i = 0; i < 2; ++i) {
                 readers.emplace_back([&] {
                     lock.addReader();
                     ++readersDone;
                     lock.removeReader();
                 });
             }
             // Both readers are queued before the writer's turn ends. By the time the next
             // addWriter returns, both must already have read.
             awaitWaiters(lock, 2);
             lock.removeWriter();
             lock.addWriter();
             EXPECT_EQ(readersDone, 2);
             lock.addWriter();  // a turn's own re-entry waits for nobody
             lock.removeWriter();
             lock.removeWriter();
             for (auto& reader : readers) {
                 reader.join();
             }
         }},
    };
}

// The name generator below uses each Scenario's name, so names must be unique valid gtest
// identifiers.
class ReadWriteScenarios : public ::testing::TestWithParam<Scenario> {};

// Found through argument-dependent lookup; makes gtest print the scenario name for a parameter
// instead of its raw bytes.
void PrintTo(const Scenario& scenario, std::ostream* os) {
    *os << scenario.name;
}

TEST_P(ReadWriteScenarios, Run) {
    GetParam().run();
}

INSTANTIATE_TEST_SUITE_P(All, ReadWriteScenarios, ::testing::ValuesIn(scenarios()),
                         [](const ::testing::TestParamInfo<Scenario>& info) { return info.param.name; });

// The nested Writer and Reader guards used below come from the ReadWriteAccess base, which takes
// Guarded itself as its argument.
struct Guarded : keldra::ReadWriteAccess<Guarded> {
    int value = 0;
};

TEST(ReadWriteAccess, GuardsTakeAndReleaseAccess) {
    Guarded guarded;
    {
        Guarded::Writer writer(guarded);
        writer.get().value = 5;
        // A Reader taken by the thread that already holds the Writer must not block, and it sees
        // the value written under the writer.
        Guarded::Reader nested(guarded);
        EXPECT_EQ(nested.get().value, 5);
    }
    // This thread can take the Writer only if both guards above released their access when their
    // block ended.
    std::thread other([&] {
        Guarded::Writer writer(guarded);
        writer.get().value = 6;
    });
    other.join();
    Guarded::Reader reader(guarded);
    EXPECT_EQ(reader.get().value, 6);
}

}  // namespace
