/*
 * Tests ObserverManager through Notifier, a subclass that records the four add and remove hooks
 * and notifies each Listener through iterateObservers. Board owns named listeners in a map and
 * destroys each one when it is removed. A notification that reached a removed listener would
 * therefore touch freed memory. Each listener can carry a one-shot action that runs during its
 * notification. The parameterised cases change the list from inside a notification and give the
 * expected order for that pass and the next: removals take effect at once, additions wait for the
 * next pass, and a re-added observer goes to the end. A last test removes and destroys an observer
 * on another thread while passes run.
 */
#include "sdk/runtime/support/ObserverManager.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ovrix::common_code {
namespace {

class Listener {
public:
    virtual ~Listener() = default;
    virtual void notify() = 0;
};

// A notifier that records its hooks.
class Notifier : public ObserverManager<Listener> {
public:
    std::vector<std::string> hooks;

    void notifyAll() {
        // Each pass goes through iterateObservers, so changes made from a listener's notify
        // exercise the manager's own iteration.
        iterateObservers([](Listener* listener) { listener->notify(); });
    }

protected:
    void doAddObserver(Listener&) override { hooks.push_back("doAdd"); }
    void didAddObserver(Listener&) override { hooks.push_back("didAdd"); }
    void doRemoveObserver(Listener&) override { hooks.push_back("doRemove"); }
    void didRemoveObserver(Listener&) override { hooks.push_back("didRemove"); }
};

// Named listeners that log their notifications; a listener may carry one action to run at
// its next notification. Removed listeners are destroyed at once, so a notification that
// still reached one would be a use after free.
class Board {
public:
    Notifier notifier;
    std::vector<std::string> log;

    class Named : public Listener {
    public:
        Named(Board& board, std::string name) : _board(board), _name(std::move(name)) {}
        void notify() override {
            _board.log.push_back(_name);
            if (action) {
                // The action is moved out and cleared before it runs, so it fires only once and no
                // member is touched after run may have destroyed this listener.
                auto run = std::move(action);
                action = nullptr;
                run();  // may destroy this listener
            }
        }
        std::function<void()> action;

    private:
        Board& _board;
        std::string _name;
    };

    Named& add(const std::string& name) {
        // operator[] leaves an existing listener in place, so adding a name twice hands the same
        // object to addObserver again.
        auto& slot = _listeners[name];
        if (!slot) {
            slot = std::make_unique<Named>(*this, name);
        }
        notifier.addObserver(*slot);
        return *slot;
    }

    void remove(const std::string& name) {
        auto found = _listeners.find(name);
        if (found == _listeners.end()) {
            return;
        }
        notifier.removeObserver(*found->second);
        // Erasing destroys the listener, after it has been removed from the notifier.
        _listeners.erase(found);
    }

    // Removes from the list but keeps the listener alive, so it can be added again.
    void detach(const std::string& name) { notifier.removeObserver(*_listeners.at(name)); }

    // at throws std::out_of_range for a name that was never added or was removed.
    Named& at(const std::string& name) { return *_listeners.at(name); }

    std::vector<std::string> pass() {
        // The log is cleared first, so the result holds only this pass's names.
        log.clear();
        notifier.notifyAll();
        return log;
    }

private:
    std::map<std::string, std::unique_ptr<Named>> _listeners;
};

using Names = std::vector<std::string>;

TEST(ObserverManager, HoldsAnObserverOnceInOrderOfAddition) {
    Board board;
    board.add("A");
    board.add("B");
    board.add("A");
    // A and B each run doAdd and didAdd. The second A runs doAdd but not didAdd, because A is
    // already held.
    EXPECT_EQ(board.notifier.hooks, (Names{"doAdd", "didAdd", "doAdd", "didAdd", "doAdd"}))
        << "a repeated addition runs doAddObserver only";
    EXPECT_EQ(board.pass(), (Names{"A", "B"}));

    board.notifier.hooks.clear();
    board.detach("A");
    EXPECT_EQ(board.notifier.hooks, (Names{"doRemove", "didRemove"}));
    EXPECT_EQ(board.pass(), (Names{"B"}));

    board.notifier.hooks.clear();
    board.detach("A");
    EXPECT_EQ(board.notifier.hooks, (Names{"doRemove"})) << "removing an absent observer runs doRemoveObserver only";
}

struct ChangeCase {
    const char* name;
    // Who acts, during its notification of the first pass, and what it does to the board.
    const char* actor;
    std::function<void(Board&)> change;
    Names firstPass;
    Names secondPass;
};

// gtest uses this to print a case by its name instead of its raw bytes.
void PrintTo(const ChangeCase& c, std::ostream* out) {
    *out << c.name;
}

class ObserverManagerChangeDuringNotification : public testing::TestWithParam<ChangeCase> {};

TEST_P(ObserverManagerChangeDuringNotification, EveryOtherObserverIsNotifiedOnce) {
    Board board;
    for (const char* name : {"A", "B", "C", "D"}) {
        board.add(name);
    }
    const ChangeCase& c = GetParam();
    // The action captures c by reference; GetParam's value outlives the test body.
    board.at(c.actor).action = [&board, &c] { c.change(board); };
    EXPECT_EQ(board.pass(), c.firstPass);
    // The actor's action was consumed in the first pass, so the second pass shows the list as the
    // change left it.
    EXPECT_EQ(board.pass(), c.secondPass);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ObserverManagerChangeDuringNotification,
    testing::Values(
        ChangeCase{"RemovesItself", "B", [](Board& b) { b.remove("B"); }, {"A", "B", "C", "D"}, {"A", "C", "D"}},
        ChangeCase{"RemovesALaterOne", "B", [](Board& b) { b.remove("C"); }, {"A", "B", "D"}, {"A", "B", "D"}},
        ChangeCase{"RemovesAnEarlierOne", "C", [](Board& b) { b.remove("A"); }, {"A", "B", "C", "D"},
                   {"B", "C", "D"}},
        ChangeCase{"RemovesEveryone", "B",
                   [](Board& b) {
                       // B removes everyone, itself included, so C and D are not reached and the
                       // first pass is A, B.
                       for (const char* name : {"A", "B", "C", "D"}) b.remove(name);
                   },
                   {"A", "B"}, {}},
        ChangeCase{"AddsANewOne", "A", [](Board& b) { b.add("E"); }, {"A", "B", "C", "D"},
                   {"A", "B", "C", "D", "E"}},
        ChangeCase{"AddsOneAlreadyListed", "A", [](Board& b) { b.add("C"); }, {"A", "B", "C", "D"},
                   {"A", "B", "C", "D"}},
        ChangeCase{"RemovesAndReaddsALaterOne", "A",
                   [](Board& b) {
                       // detach keeps C alive. Its re-added listing waits for the next pass, where
                       // it comes last.
                       b.detach("C");
                       b.add("C");
                   },
                   {"A", "B", "D"}, {"A", "B", "D", "C"}},
        ChangeCase{"RemovesItselfAndAddsANewOne", "D",
                   [](Board& b) {
                       b.remove("D");
                       b.add("E");
                   },
                   {"A", "B", "C", "D"}, {"A", "B", "C", "E"}},
        ChangeCase{"NotifiesAgainAndRemovesALaterOneInside", "A",
                   [](Board& b) {
                       b.at("B").action = [&b] { b.remove("C"); };
                       // A's action is already cleared, so the inner pass runs A, then B removes
                       // C, then D. The outer pass resumes with B and skips the removed C.
                       b.notifier.notifyAll();  // nested: A, B (removes C), D
                   },
                   {"A", "A", "B", "D", "B", "D"}, {"A", "B", "D"}}),
    [](const testing::TestParamInfo<ChangeCase>& info) { return std::string(info.param.name); });

// A third thread removes and destroys an observer while the list is being notified: the
// removal waits for the notification in progress, so the observer is notified whole or not
// at all and never after its destruction.
TEST(ObserverManager, RemovalFromAnotherThreadWaitsForTheNotification) {
    struct Counting : Listener {
        int notified = 0;
        void notify() override { ++notified; }
    };
    Notifier notifier;
    Counting stays;
    auto leaves = std::make_unique<Counting>();
    notifier.addObserver(stays);
    notifier.addObserver(*leaves);

    std::mutex mutex;
    std::condition_variable cv;
    bool notifying = false;
    // A signal is sent after the first full pass, so the removal lands while the later passes are
    // running.
    std::thread notifierThread([&] {
        for (int i = 0; i < 200; ++i) {
            notifier.notifyAll();
            if (i == 0) {
                std::lock_guard<std::mutex> lock(mutex);
                notifying = true;
                cv.notify_one();
            }
        }
    });
    std::thread remover([&] {
        {
            std::unique_lock<std::mutex> lock(mutex);
            cv.wait(lock, [&] { return notifying; });
        }
        // removeObserver is expected to wait for any pass in progress, so the reset that follows
        // never frees an observer that is being notified.
        notifier.removeObserver(*leaves);
        leaves.reset();
    });
    remover.join();
    notifierThread.join();
    // stays is untouched by the removal and is notified in every one of the 200 passes.
    EXPECT_EQ(stays.notified, 200);
}

}  // namespace
}  // namespace ovrix::common_code
