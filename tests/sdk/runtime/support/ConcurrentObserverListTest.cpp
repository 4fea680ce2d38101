/*
 * Tests ConcurrentObserverList, which holds references to observers and walks them with forEach.
 * Each observer is listed once. A removal during a walk takes effect at once, while an addition
 * waits for the next walk. A mark lets a later walk reach only the observers listed at that mark.
 * Walks on two threads don't block each other, remove waits for a call in progress on another
 * thread, and an exception thrown by an observer leaves the list usable. The fixture's walk logs
 * each name and then runs that observer's onCall hook, which the tests use to change the list from
 * inside a call.
 */
#include "sdk/runtime/support/ConcurrentObserverList.h"

#include "tests/support/Gate.h"
#include "tests/support/RunOnOwnThread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace ovrix::common_code {
namespace {

// Names itself in a shared log when called and then runs its hook.
struct Named {
    explicit Named(std::string observerName) : name(std::move(observerName)) {}

    std::string name;
    std::function<void()> onCall;
};

// Every accessor takes _mutex, so walks on several threads can add events while another thread
// reads; events returns a copy taken under the lock.
class Log {
public:
    void add(const std::string& event) {
        std::lock_guard<std::mutex> guard(_mutex);
        _events.push_back(event);
    }
    std::vector<std::string> events() {
        std::lock_guard<std::mutex> guard(_mutex);
        return _events;
    }
    void clear() {
        std::lock_guard<std::mutex> guard(_mutex);
        _events.clear();
    }

private:
    std::mutex _mutex;
    std::vector<std::string> _events;
};

using Events = std::vector<std::string>;

class ConcurrentObserverListTest : public testing::Test {
protected:
    ConcurrentObserverList<Named> list;
    Log log;

    // The name is logged before the hook runs, so an observer that blocks or throws in its hook
    // still shows in the log.
    void walk() {
        list.forEach([this](Named& observer) {
            log.add(observer.name);
            if (observer.onCall) observer.onCall();
        });
    }
};

TEST_F(ConcurrentObserverListTest, WalkSkipsObserversRemovedDuringItAndLeavesAddedOnesToTheNext) {
    Named a("a"), b("b"), c("c"), d("d");
    list.add(a);
    list.add(b);
    list.add(c);
    list.add(a);  // listed once
    a.onCall = [&] {
        list.remove(c);
        list.add(d);
    };
    b.onCall = [&] { list.remove(b); };  // itself, from inside its own call

    // During this walk, a removes c and adds d, then b removes itself. c is skipped because it is
    // gone, and d was added during the walk, so the log reads a, b.
    walk();
    EXPECT_EQ(log.events(), (Events{"a", "b"}));

    log.clear();
    a.onCall = nullptr;
    walk();
    // The second walk sees a and d: b and c are removed, d is now listed, and a's hook is cleared.
    EXPECT_EQ(log.events(), (Events{"a", "d"}));
}

TEST_F(ConcurrentObserverListTest, WalkOfAMarkReachesTheObserversListedThenThatStillAre) {
    Named a("a"), b("b"), c("c");
    EXPECT_TRUE(list.add(a));
    EXPECT_TRUE(list.add(b));
    EXPECT_FALSE(list.add(b)) << "listed once";
    // The mark is taken while a and b are listed. forEachListedAt then reaches only b: c was
    // listed after the mark, and a's listing from the mark ended with remove.
    const unsigned long mark = list.mark();
    list.add(c);
    list.remove(a);
    list.add(a);  // listed again, after the mark: a new listing

    list.forEachListedAt(mark, [this](Named& observer) { log.add(observer.name); });
    EXPECT_EQ(log.events(), Events{"b"});

    log.clear();
    walk();
    // A full walk follows listing order, so the re-added a comes last, after c.
    EXPECT_EQ(log.events(), (Events{"b", "c", "a"}));
}

TEST_F(ConcurrentObserverListTest, WalksOnTwoThreadsDoNotWaitForEachOther) {
    // The first walk stays inside its observer until a whole second walk, on another thread,
    // has called that same observer: a lock held during calls would deadlock here.
    Named blocking("blocking");
    test::Gate firstInside;
    test::Gate secondDone;
    // Only thread one reads or writes first before firstInside opens, and thread two starts after
    // that wait, so the two threads never touch it at the same time.
    bool first = true;
    blocking.onCall = [&] {
        if (first) {
            first = false;
            firstInside.open();
            secondDone.wait();
        }
    };
    list.add(blocking);

    test::runOnOwnThread([&] {
        std::thread one([this] { walk(); });
        firstInside.wait();
        std::thread two([&] {
            walk();
            secondDone.open();
        });
        // two is joined first because one stays blocked until two's walk opens secondDone.
        two.join();
        one.join();
    });
    EXPECT_EQ(log.events(), (Events{"blocking", "blocking"}));
}

TEST_F(ConcurrentObserverListTest, RemovalReturnsOnlyOnceACallOnAnotherThreadHasEnded) {
    Named slow("slow");
    test::Gate inside;
    test::Gate removing;
    slow.onCall = [&] {
        inside.open();
        removing.wait();
        // Give a removal that does not wait the time to return first.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        log.add("call ends");
    };
    list.add(slow);

    test::runOnOwnThread([&] {
        std::thread delivery([this] { walk(); });
        inside.wait();
        std::thread remover([&] {
            removing.open();
            // remove is expected to block until slow's call ends, which puts "removed" after "call
            // ends".
            list.remove(slow);
            log.add("removed");
        });
        remover.join();
        delivery.join();
    });
    EXPECT_EQ(log.events(), (Events{"slow", "call ends", "removed"}));

    log.clear();
    walk();
    // After the removal, a walk reaches nothing.
    EXPECT_TRUE(log.events().empty());
}

TEST_F(ConcurrentObserverListTest, ObserverThatThrowsLeavesTheListUsable) {
    Named thrower("thrower"), other("other");
    thrower.onCall = [] { throw std::runtime_error("observer failed"); };
    list.add(thrower);
    list.add(other);

    // The exception leaves forEach and walk, so other is not reached in this walk.
    EXPECT_THROW(walk(), std::runtime_error);
    // remove waits for calls in progress on other threads, as the previous test expects, so this
    // returns only if the thrown call counts as ended.
    test::runOnOwnThread([&] { list.remove(thrower); });
    log.clear();
    walk();
    // Only other remains, and its walk completes.
    EXPECT_EQ(log.events(), (Events{"other"}));
}

}  // namespace
}  // namespace ovrix::common_code
