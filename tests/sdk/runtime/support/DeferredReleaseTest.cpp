/*
 * Tests DeferredRelease, which runs release callables either at once or, inside a Scope on the
 * calling thread, queues them until that thread's outermost Scope closes. Scopes nest and belong
 * to one thread. Queued releases run in the order they were asked for, and one asked for by a
 * running release joins the end of the queue. runOffWorkerThreads acts like run, except under a
 * Scope marked Worker. There the test expects the callable to run on a separate thread, and not
 * while the Worker scope is still open.
 */
#include "sdk/runtime/support/DeferredRelease.h"

#include "tests/support/Gate.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ovrix::universal_sdk {
namespace {

using Scope = DeferredRelease::Scope;

TEST(DeferredRelease, OutsideEveryScopeAReleaseRunsAtOnce) {
    std::vector<std::string> ran;
    EXPECT_FALSE(DeferredRelease::isDeferring());
    DeferredRelease::run([&ran] { ran.push_back("a"); });
    // With no scope open, runOffWorkerThreads also runs synchronously, so the order is a then b.
    DeferredRelease::runOffWorkerThreads([&ran] { ran.push_back("b"); });
    EXPECT_EQ(ran, (std::vector<std::string>{"a", "b"}));
}

TEST(DeferredRelease, ReleasesWaitForTheOutermostScopeAndRunInOrderWithWhatTheyReleaseInTurn) {
    std::vector<std::string> ran;
    {
        const Scope outer;
        {
            const Scope inner;
            DeferredRelease::run([&ran] {
                ran.push_back("first");
                // Released by a release: waits its turn behind those asked for before it.
                DeferredRelease::run([&ran] { ran.push_back("released by first"); });
            });
            EXPECT_TRUE(DeferredRelease::isDeferring());
        }
        EXPECT_TRUE(ran.empty()) << "an inner scope runs nothing";
        DeferredRelease::runOffWorkerThreads([&ran] { ran.push_back("second"); });
        EXPECT_TRUE(ran.empty());
    }
    // Closing outer runs the queue in order: "first", which queues its own release at the end,
    // then "second", then that queued release.
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "second", "released by first"}));
    EXPECT_FALSE(DeferredRelease::isDeferring());
    // The thread's scopes are all closed: the next release runs at once.
    DeferredRelease::run([&ran] { ran.push_back("after"); });
    EXPECT_EQ(ran.back(), "after");
}

TEST(DeferredRelease, EachThreadHasItsOwnScopes) {
    std::vector<std::string> ran;
    std::mutex mutex;
    const auto note = [&](const char* what) {
        const std::lock_guard<std::mutex> lock(mutex);
        ran.push_back(what);
    };
    // This thread holds a Scope, but the other thread holds none, so its release runs before join
    // returns.
    const Scope scope;
    std::thread other([&] { DeferredRelease::run([&] { note("other thread"); }); });
    other.join();
    EXPECT_EQ(ran, std::vector<std::string>{"other thread"}) << "another thread's release waits for none of these";
}

TEST(DeferredRelease, OnAWorkerThreadAReleaseThatMustLeaveItRunsOnAThreadOfItsOwnOnceTheWorkIsDone) {
    // Kept by the release, whose thread may outlive the test.
    struct Outcome {
        ovrix::test::Gate done;
        std::thread::id thread;
    };
    const auto outcome = std::make_shared<Outcome>();
    std::thread::id worker;
    bool releasedInsideTheScope = true;
    std::vector<std::string> onWorker;
    std::thread thread([&] {
        worker = std::this_thread::get_id();
        {
            // The outer scope on this thread is marked Worker, and nested only adds depth under
            // it.
            const Scope scope(Scope::Thread::Worker);
            {
                const Scope nested;
                DeferredRelease::runOffWorkerThreads([outcome] {
                    outcome->thread = std::this_thread::get_id();
                    outcome->done.open();
                });
                // Other releases still run on the worker.
                DeferredRelease::run([&onWorker] { onWorker.push_back("tracker"); });
            }
            // nested has closed but the Worker scope is still open; waitFor with zero seconds only
            // polls, and the test expects the off-worker release not to have run yet.
            releasedInsideTheScope = outcome->done.waitFor(std::chrono::seconds(0));
        }
    });
    thread.join();
    // The release runs on its own thread, so this waits up to a minute instead of assuming it
    // finished by join.
    ASSERT_TRUE(outcome->done.waitFor(std::chrono::seconds(60)));
    EXPECT_FALSE(releasedInsideTheScope);
    EXPECT_NE(outcome->thread, worker);
    // The plain run release stayed on the worker and ran when the scopes closed.
    EXPECT_EQ(onWorker, std::vector<std::string>{"tracker"});
}

}  // namespace
}  // namespace ovrix::universal_sdk
