/*
 * Exercises TargetCollectionResourceInternal against the fixture's resource manager and test
 * server, driving load, cancelLoading, addObserver, removeObserver and destruction from the test
 * thread and from extra threads. ResourceEventLog is the one sink for everything the resource
 * says: RecordingResourceObserver and the completions the log hands out append ResourceEvent
 * records under a mutex and stamp the calling thread. waitFor blocks on a condition variable until
 * a tag has enough records. Each test then compares order() or of(tag) with the sequence it
 * expects. Events logged after a test body ends still need the log, which is why the manager goes
 * in TearDown before the fixture's members.
 */
#include "sdk/tracking/collections/TargetCollectionResourceInternal.h"

#include "tests/sdk/runtime/resources/support/ResourceManagerFixture.h"
#include "tests/support/Gate.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ovrix::universal_sdk::test {
namespace {

using ovrix::sdk::Error;
using ovrix::test::writeFile;
using LoadState = TargetCollectionResourceInternal::LoadState;

// One thing the resource said, to an observer or to a completion.
struct ResourceEvent {
    // Tag of the observer or completion that spoke; of, waitFor and order group and count by it,
    // so tags must be unique per source.
    std::string who;
    // "initialized", "failed", "destroyed" (observers); "success", "failure" (completions)
    std::string what;
    // Initialized: the local path read inside the call.
    std::string path;
    // Error fields, filled only by addError; the cause fields copy one level of the underlying
    // error, when there is one.
    int code = 0;
    std::string domain;
    std::string message;
    bool hasCause = false;
    int causeCode = 0;
    std::string causeMessage;
    // Set by add, never by callers, so a test can check on which thread an answer ran.
    std::thread::id thread;
};

// Only who and what are set; every error field keeps its default (0, empty, no cause).
ResourceEvent eventOf(std::string who, std::string what) {
    ResourceEvent event;
    event.who = std::move(who);
    event.what = std::move(what);
    return event;
}

// Every event of a test in order, from whatever thread it comes.
class ResourceEventLog {
public:
    // Stamps the thread before taking the lock, then notifies after releasing it, so woken waiters
    // do not block on the mutex at once.
    void add(ResourceEvent event) {
        event.thread = std::this_thread::get_id();
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _events.push_back(std::move(event));
        }
        // notify_all because waiters may wait for different tags and each must recheck its own
        // count.
        _changed.notify_all();
    }
    void addError(std::string who, std::string what, const Error& error) {
        ResourceEvent event = eventOf(std::move(who), std::move(what));
        event.code = error.getCode();
        event.domain = error.getDomain();
        event.message = error.getMessage();
        if (const Error* cause = error.getUnderlyingError()) {
            event.hasCause = true;
            event.causeCode = cause->getCode();
            event.causeMessage = cause->getMessage();
        }
        add(std::move(event));
    }
    // Waits until `who` has `count` events; false when that does not happen within a minute.
    bool waitFor(const std::string& who, size_t count = 1) {
        std::unique_lock<std::mutex> lock(_mutex);
        // The predicate runs under the lock on every wakeup and uses at least, so extra events for
        // the tag still satisfy it; on timeout wait_for returns the predicate's last value.
        return _changed.wait_for(lock, std::chrono::seconds(60), [&] { return countLocked(who) >= count; });
    }
    // Returns copies, so the caller reads them after the lock is gone while other threads keep
    // adding.
    std::vector<ResourceEvent> of(const std::string& who) const {
        std::lock_guard<std::mutex> lock(_mutex);
        std::vector<ResourceEvent> result;
        for (const ResourceEvent& event : _events) {
            if (event.who == who) {
                result.push_back(event);
            }
        }
        return result;
    }
    // Each entry is "who what", e.g. "early failed", matching the vectors the tests expect.
    std::vector<std::string> order() const {
        std::lock_guard<std::mutex> lock(_mutex);
        std::vector<std::string> result;
        for (const ResourceEvent& event : _events) {
            result.push_back(event.who + " " + event.what);
        }
        return result;
    }
    size_t size() const {
        std::lock_guard<std::mutex> lock(_mutex);
        return _events.size();
    }

    // A completion that records under `tag`.
    ovrix::sdk::TargetCollectionResource::LoadCompletion completion(const std::string& tag) {
        // Captures this, so the log must outlive every completion that may still be called; the
        // success flag alone picks "success" or "failure", whether or not an error came with it.
        return [this, tag](bool success, std::unique_ptr<Error> error) {
            if (error) {
                addError(tag, success ? "success" : "failure", *error);
            } else {
                add(eventOf(tag, success ? "success" : "failure"));
            }
        };
    }

private:
    // Caller must hold _mutex; a linear scan over all events.
    size_t countLocked(const std::string& who) const {
        size_t count = 0;
        for (const ResourceEvent& event : _events) {
            count += event.who == who ? 1 : 0;
        }
        return count;
    }

    // Mutable so the const readers can lock it.
    mutable std::mutex _mutex;
    std::condition_variable _changed;
    std::vector<ResourceEvent> _events;
};

class RecordingResourceObserver : public TargetCollectionResourceInternalObservable {
public:
    // Holds the log by reference: the log must outlive the observer.
    RecordingResourceObserver(ResourceEventLog& log, std::string name) : _log(log), _name(std::move(name)) {}

    void targetCollectionResourceInitialized(const TargetCollectionResourceInternal& resource) override {
        // Runs before this observer's own event is logged, so anything logged inside it comes
        // first; the nested observer's "initialized" thus precedes "early initialized".
        if (during) {
            during();
        }
        ResourceEvent event = eventOf(_name, "initialized");
        // Read through the resource during the callback, to show the path is already set when
        // observers are told.
        event.path = resource.getLocalFilePath();
        _log.add(std::move(event));
    }
    void targetCollectionResourceFailed(const TargetCollectionResourceInternal&, const Error& error) override {
        _log.addError(_name, "failed", error);
    }
    void targetCollectionResourceDestroyed() override { _log.add(eventOf(_name, "destroyed")); }

    // Runs at the start of targetCollectionResourceInitialized.
    std::function<void()> during;

private:
    ResourceEventLog& _log;
    std::string _name;
};

// The tests append the URL and a closing quote to build the full expected message.
constexpr const char* kNotAccessible = "The target collection resouce is not accessible from the given URL '";

class TargetCollectionResourceTest : public ResourceManagerFixture {
protected:
    // The loader thread may still be returning from an answer the test waited for: it is joined
    // before the event log goes.
    void TearDown() override { _manager.reset(); }

    // A 16-byte collection file and its URL.
    std::string localCollection() {
        // Rewritten on each call, so _collectionPath always names an existing 16-byte file.
        _collectionPath = _dir.file("targets.oxc");
        writeFile(_collectionPath, "0123456789abcdef");
        return "file://" + _collectionPath;
    }

    ResourceEventLog _events;
    std::string _collectionPath;
};

// A URL with no scheme is refused by the manager synchronously: the observer hears the manager's
// error, then the completion hears a wrapped error, all before load returns and on the calling
// thread.
TEST_F(TargetCollectionResourceTest, UrlWithoutSchemeFailsBeforeLoadReturns) {
    RecordingResourceObserver early(_events, "early");
    RecordingResourceObserver late(_events, "late");
    TargetCollectionResourceInternal resource(manager(), "no-scheme");
    EXPECT_EQ(resource.getURL(), "no-scheme");
    EXPECT_EQ(resource.getLoadState(), LoadState::NotLoaded);
    resource.addObserver(early);

    // No wait is needed: the expectations below hold as soon as load returns.
    resource.load(_events.completion("first"));
    EXPECT_EQ(_events.order(), (std::vector<std::string>{"early failed", "first failure"}));
    const ResourceEvent told = _events.of("early").at(0);
    EXPECT_EQ(told.code, 3003);
    EXPECT_EQ(told.domain, "com.ovrix.resource_manager");
    const ResourceEvent failure = _events.of("first").at(0);
    EXPECT_EQ(failure.code, 1001);
    EXPECT_EQ(failure.domain, "com.ovrix.target_collection_resource");
    EXPECT_EQ(failure.message, std::string(kNotAccessible) + "no-scheme'");
    EXPECT_TRUE(failure.hasCause);
    EXPECT_EQ(failure.causeCode, 3003);
    // The completion's cause carries exactly what the observer was told.
    EXPECT_EQ(failure.causeMessage, told.message);
    EXPECT_EQ(failure.thread, std::this_thread::get_id());
    EXPECT_EQ(resource.getLoadState(), LoadState::Failed);
    EXPECT_FALSE(resource.isLoading());

    // A late observer hears the resource manager's own message, at once.
    resource.addObserver(late);
    ASSERT_EQ(_events.of("late").size(), 1u);
    EXPECT_EQ(_events.of("late")[0].what, "failed");
    // The late observer gets the resource's own code and domain with the manager's message, and no
    // cause.
    EXPECT_EQ(_events.of("late")[0].code, 1001);
    EXPECT_EQ(_events.of("late")[0].domain, "com.ovrix.target_collection_resource");
    EXPECT_EQ(_events.of("late")[0].message, told.message);
    EXPECT_FALSE(_events.of("late")[0].hasCause);

    // Failed stays failed, without asking again (which the early observer would hear of).
    resource.load(_events.completion("again"));
    ASSERT_EQ(_events.of("again").size(), 1u);
    EXPECT_EQ(_events.of("again")[0].what, "failure");
    EXPECT_EQ(_events.of("again")[0].code, 1001);
    EXPECT_EQ(_events.of("again")[0].message, failure.message);
    EXPECT_FALSE(_events.of("again")[0].hasCause);
    // Still one event: the second load sent no new request.
    EXPECT_EQ(_events.of("early").size(), 1u);
    // A null completion on a failed resource is accepted and changes nothing.
    resource.load(nullptr);
    EXPECT_EQ(resource.getLoadState(), LoadState::Failed);
}

// The answer given before load returns comes after the resource manager has returned: its
// completion may let the resource go and fetch another one.
TEST_F(TargetCollectionResourceTest, CompletionBeforeLoadReturnsMayReleaseTheResourceAndFetchAnother) {
    // A local file that loads through the manager's loader, so its answer is awaited below.
    TargetCollectionResourceInternal fallback(manager(), localCollection());
    auto failing = std::make_unique<TargetCollectionResourceInternal>(manager(), "no-scheme");
    // The completion destroys the resource it belongs to and starts another load from inside the
    // answer.
    failing->load([&](bool success, std::unique_ptr<Error>) {
        EXPECT_FALSE(success);
        failing.reset();
        fallback.load(_events.completion("fallback"));
    });
    // Already null when load returns, so the completion ran before load returned.
    EXPECT_EQ(failing, nullptr);
    ASSERT_TRUE(_events.waitFor("fallback"));
    EXPECT_EQ(_events.of("fallback")[0].what, "success");
}

// Loading a local file reaches observers with the path, including one registered during the
// notification; once loaded, late observers and later loads are answered at once.
TEST_F(TargetCollectionResourceTest, LocalFileLoadsAndLateObserversAreToldAtOnce) {
    RecordingResourceObserver early(_events, "early");
    RecordingResourceObserver nested(_events, "nested");
    RecordingResourceObserver late(_events, "late");
    TargetCollectionResourceInternal resource(manager(), localCollection());
    resource.addObserver(early);
    // One added from inside the notification is told as well, at once.
    early.during = [&] {
        // Observers are told only after the resource stopped reporting itself as loading.
        EXPECT_FALSE(resource.isLoading());
        resource.addObserver(nested);
    };

    resource.load(_events.completion("first"));
    // The answer may come from another thread, so the test waits for it.
    ASSERT_TRUE(_events.waitFor("first"));
    EXPECT_EQ(_events.order(), (std::vector<std::string>{"nested initialized", "early initialized", "first success"}));
    EXPECT_EQ(_events.of("early")[0].path, _collectionPath);
    EXPECT_FALSE(_events.of("first")[0].hasCause);
    EXPECT_FALSE(resource.isLoading());
    EXPECT_EQ(resource.getLoadState(), LoadState::Loaded);
    EXPECT_EQ(resource.getLocalFilePath(), _collectionPath);

    resource.addObserver(late);
    ASSERT_EQ(_events.of("late").size(), 1u);
    EXPECT_EQ(_events.of("late")[0].what, "initialized");
    EXPECT_EQ(_events.of("late")[0].path, _collectionPath);

    // Loaded: answered at once, without a request; cancelling changes nothing.
    resource.load(_events.completion("again"));
    ASSERT_EQ(_events.of("again").size(), 1u);
    EXPECT_EQ(_events.of("again")[0].what, "success");
    // On a loaded resource cancelLoading leaves the state Loaded.
    resource.cancelLoading();
    EXPECT_EQ(resource.getLoadState(), LoadState::Loaded);
    // Still one event, so the extra load did not notify observers again.
    EXPECT_EQ(_events.of("early").size(), 1u);
}

// The server keeps /hold/ requests open until release with the tag; loads made meanwhile join the
// open fetch.
TEST_F(TargetCollectionResourceTest, LoadsWhileLoadingShareTheFetchAndAreAnsweredAfterTheFirst) {
    startServer();
    RecordingResourceObserver observer(_events, "observer");
    TargetCollectionResourceInternal resource(manager(), url("/hold/shared?bytes=1000"));
    resource.addObserver(observer);
    resource.load(_events.completion("first"));
    // Waiting for the request makes sure the fetch is in flight before the extra loads.
    ASSERT_TRUE(server().waitForRequests("GET", "/hold/shared", 1));
    EXPECT_TRUE(resource.isLoading());

    resource.load(_events.completion("second"));
    // A null completion joins without adding an answer.
    resource.load(nullptr);
    resource.load(_events.completion("third"));
    // Nothing yet: joined loads wait for the one fetch.
    EXPECT_EQ(_events.size(), 0u);

    server().release("shared");
    ASSERT_TRUE(_events.waitFor("third"));
    // Observers first, then completions in the order the loads were made; the null one adds
    // nothing.
    EXPECT_EQ(_events.order(), (std::vector<std::string>{"observer initialized", "first success", "second success",
                                                         "third success"}));
    EXPECT_EQ(ovrix::test::readFile(resource.getLocalFilePath()), patternBytes(1000));
    // Synchronizing first lets any late request be counted; the count stays at one.
    syncWithServer();
    EXPECT_EQ(server().requestCount("GET", "/hold/shared"), 1);
}

// Cancelling drops every waiting completion, both the first and the joined one, and aborts the
// transfer; a later load starts a new request.
TEST_F(TargetCollectionResourceTest, CancelledLoadIsNotAnsweredAndTheNextLoadAsksAgain) {
    startServer();
    RecordingResourceObserver observer(_events, "observer");
    TargetCollectionResourceInternal resource(manager(), url("/hold/cancelled?bytes=1000"));
    resource.addObserver(observer);
    resource.load(_events.completion("cancelled"));
    ASSERT_TRUE(server().waitForRequests("GET", "/hold/cancelled", 1));
    resource.load(_events.completion("joined"));

    resource.cancelLoading();
    EXPECT_EQ(resource.getLoadState(), LoadState::Cancelled);
    EXPECT_FALSE(resource.isLoading());
    ASSERT_TRUE(server().waitForAbort("/hold/cancelled"));
    // A second cancel leaves the state Cancelled.
    resource.cancelLoading();
    EXPECT_EQ(resource.getLoadState(), LoadState::Cancelled);

    resource.load(_events.completion("next"));
    EXPECT_TRUE(resource.isLoading());
    // The count of 2 shows the new load sent a new request rather than reusing the aborted one.
    ASSERT_TRUE(server().waitForRequests("GET", "/hold/cancelled", 2));
    server().release("cancelled");
    ASSERT_TRUE(_events.waitFor("next"));
    // Only "next" answered: the cancelled and joined completions never were.
    EXPECT_EQ(_events.order(), (std::vector<std::string>{"observer initialized", "next success"}));
    EXPECT_EQ(resource.getLoadState(), LoadState::Loaded);
}

// What the resource manager may still deliver after a cancellation (it does not once
// cancelRequest has returned, so the answers are given here by hand).
TEST_F(TargetCollectionResourceTest, AnswerAfterCancellationReachesOnlyTheObservers) {
    // The response entry points are called directly with a null request while the resource is
    // Cancelled.
    startServer();
    RecordingResourceObserver observer(_events, "observer");
    RecordingResourceObserver late(_events, "late");
    TargetCollectionResourceInternal resource(manager(), url("/hold/late?bytes=1000"));
    resource.addObserver(observer);
    resource.load(_events.completion("cancelled"));
    ASSERT_TRUE(server().waitForRequests("GET", "/hold/late", 1));
    resource.cancelLoading();

    // A file answer still updates the path and tells observers, though no completion is called.
    resource.responseFile(nullptr, "/cache/late.oxc", 0);
    resource.responseError(nullptr, Error(3002, "com.ovrix.resource_manager", "late failure", nullptr, true));
    // A data answer after cancellation tells no one.
    resource.responseData(nullptr, std::make_shared<std::vector<unsigned char>>(4, 0), 0);
    EXPECT_EQ(_events.order(), (std::vector<std::string>{"observer initialized", "observer failed"}));
    EXPECT_EQ(_events.of("observer")[0].path, "/cache/late.oxc");
    EXPECT_EQ(_events.of("observer")[1].code, 3002);
    EXPECT_EQ(_events.of("observer")[1].message, "late failure");
    EXPECT_EQ(resource.getLocalFilePath(), "/cache/late.oxc");
    // The answers do not move the state out of Cancelled, and a late observer is told nothing.
    EXPECT_EQ(resource.getLoadState(), LoadState::Cancelled);
    resource.addObserver(late);
    EXPECT_TRUE(_events.of("late").empty());
    // Ends the held request so the server is not left waiting.
    server().release("late");
}

// Destruction while a fetch is held aborts it and tells each observer still registered; the
// completion is never answered.
TEST_F(TargetCollectionResourceTest, DestroyingALoadingResourceCancelsItAndTellsTheRemainingObservers) {
    startServer();
    RecordingResourceObserver first(_events, "first");
    RecordingResourceObserver removed(_events, "removed");
    RecordingResourceObserver last(_events, "last");
    auto resource = std::make_unique<TargetCollectionResourceInternal>(manager(), url("/hold/destroyed?bytes=1000"));
    resource->addObserver(first);
    resource->addObserver(removed);
    resource->addObserver(last);
    // Removed before the load, so it never hears the destruction.
    resource->removeObserver(removed);
    resource->load(_events.completion("load"));
    ASSERT_TRUE(server().waitForRequests("GET", "/hold/destroyed", 1));

    resource.reset();
    EXPECT_EQ(_events.order(), (std::vector<std::string>{"first destroyed", "last destroyed"}));
    ASSERT_TRUE(server().waitForAbort("/hold/destroyed"));
    server().release("destroyed");
    // The loader has moved past the cancelled transfer: nothing reached the destroyed resource.
    syncWithServer();
    // Still two: the completion was never called, even after the transfer was released.
    EXPECT_EQ(_events.size(), 2u);
}

// An app may keep a resource after its SDK, and with it the resource manager, went: a fetch the
// manager dropped then fails with everything waiting for it, nothing reaches the freed manager.
TEST_F(TargetCollectionResourceTest, AResourceKeptAfterItsManagerWentFailsItsLoadsAndTouchesItNoMore) {
    // Four resources share the manager; three loads queue behind the held /hold/again fetch before
    // the manager is reset.
    startServer();
    RecordingResourceObserver observer(_events, "observer");
    auto cancelled = std::make_unique<TargetCollectionResourceInternal>(manager(), url("/hold/cancelled?bytes=10"));
    auto destroyed = std::make_unique<TargetCollectionResourceInternal>(manager(), url("/hold/destroyed?bytes=10"));
    auto loadedAgain = std::make_unique<TargetCollectionResourceInternal>(manager(), url("/hold/again?bytes=10"));
    auto neverLoaded = std::make_unique<TargetCollectionResourceInternal>(manager(), url("/hold/never?bytes=10"));
    loadedAgain->addObserver(observer);
    // The first fetch holds the loader; the others wait in its queue.
    loadedAgain->load(_events.completion("dropped"));
    cancelled->load(_events.completion("cancelled"));
    destroyed->load(_events.completion("destroyed"));
    ASSERT_TRUE(server().waitForRequests("GET", "/hold/again", 1));
    // Resetting the manager here makes the held fetch and the queued ones go unanswered by it;
    // only loadedAgain's observer and completions appear below.
    _manager.reset();

    // Cancelled before any failure is delivered, so "cancelled" never appears.
    cancelled->cancelLoading();
    EXPECT_EQ(cancelled->getLoadState(), LoadState::Cancelled);
    // Destroyed likewise never answers "destroyed".
    destroyed.reset();
    loadedAgain->load(_events.completion("again"));
    // A load made after the manager went fails at once, even for a resource that never loaded.
    neverLoaded->load(_events.completion("never"));
    EXPECT_EQ(_events.order(), (std::vector<std::string>{"observer failed", "dropped failure", "again failure",
                                                         "never failure"}));
    for (const char* tag : {"dropped", "again", "never"}) {
        SCOPED_TRACE(tag);
        const ResourceEvent failure = _events.of(tag).at(0);
        EXPECT_EQ(failure.code, 1001);
        EXPECT_EQ(failure.domain, "com.ovrix.target_collection_resource");
    }
    EXPECT_EQ(loadedAgain->getLoadState(), LoadState::Failed);
    EXPECT_EQ(neverLoaded->getLoadState(), LoadState::Failed);
    // Ends the held request on the server.
    server().release("again");
}

// A URL with user:pw must not leak into any message, cause or log line; the expected message
// replaces the credentials with ***.
TEST_F(TargetCollectionResourceTest, UserInformationOfTheUrlIsNeverShown) {
    startServer();
    const std::string address = url("/missing");
    // Inserts user:pw right after the scheme of the fixture's address.
    const std::string secretUrl = "https://user:pw@" + address.substr(std::string("https://").size());
    ovrix::test::LogCapture log;
    RecordingResourceObserver observer(_events, "observer");
    RecordingResourceObserver late(_events, "late");
    TargetCollectionResourceInternal resource(manager(), secretUrl);
    resource.addObserver(observer);

    resource.load(_events.completion("load"));
    ASSERT_TRUE(_events.waitFor("load"));
    resource.addObserver(late);
    resource.load(_events.completion("again"));
    // Any occurrence of either credential part counts as shown.
    const auto shows = [](const std::string& text) {
        return text.find("user") != std::string::npos || text.find("pw") != std::string::npos;
    };
    const ResourceEvent failure = _events.of("load").at(0);
    EXPECT_EQ(failure.code, 1001);
    // The cause code comes from fetching a path the server does not have.
    EXPECT_EQ(failure.causeCode, 3002);
    EXPECT_EQ(failure.message, std::string(kNotAccessible) + "https://***@" +
                                   address.substr(std::string("https://").size()) + "'");
    // Exactly four: the late observer and the second load are answered at once from the Failed
    // state.
    ASSERT_EQ(_events.size(), 4u);
    for (const char* who : {"observer", "load", "late", "again"}) {
        SCOPED_TRACE(who);
        const ResourceEvent event = _events.of(who).at(0);
        EXPECT_TRUE(event.what == "failed" || event.what == "failure");
        EXPECT_FALSE(shows(event.message)) << event.message;
        EXPECT_FALSE(shows(event.causeMessage)) << event.causeMessage;
    }
    // Guards against a vacuous pass: the log must have lines to check.
    ASSERT_FALSE(log.lines().empty());
    for (const std::string& line : log.lines()) {
        EXPECT_FALSE(shows(line)) << line;
    }
}

// The rest start threads of their own besides the resource manager's loader.

TEST_F(TargetCollectionResourceTest, ConcurrentLoadsStartOneFetch) {
    // Four threads call load together; only one request goes out and each completion is answered
    // once with success.
    startServer();
    TargetCollectionResourceInternal resource(manager(), url("/hold/concurrent?bytes=100"));
    ovrix::test::Gate start;
    std::vector<std::thread> threads;
    const int kThreads = 4;
    // The Gate holds every thread until open, so the loads race each other.
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            start.wait();
            resource.load(_events.completion("load " + std::to_string(i)));
        });
    }
    start.open();
    for (std::thread& thread : threads) {
        thread.join();
    }
    // All load calls have returned; the single request must have arrived before release.
    ASSERT_TRUE(server().waitForRequests("GET", "/hold/concurrent", 1));
    server().release("concurrent");
    for (int i = 0; i < kThreads; ++i) {
        const std::string tag = "load " + std::to_string(i);
        ASSERT_TRUE(_events.waitFor(tag));
        EXPECT_EQ(_events.of(tag)[0].what, "success");
    }
    syncWithServer();
    EXPECT_EQ(server().requestCount("GET", "/hold/concurrent"), 1);
    // No observer is registered, so the only events are the four completions.
    EXPECT_EQ(_events.size(), static_cast<size_t>(kThreads));
}

// Two threads load and cancel in a loop while a third adds and removes an observer; afterwards a
// final load must still succeed.
TEST_F(TargetCollectionResourceTest, LoadsCancellationsAndObserversFromSeveralThreadsSettle) {
    const std::string collection = localCollection();
    RecordingResourceObserver steady(_events, "steady");
    TargetCollectionResourceInternal resource(manager(), collection);
    resource.addObserver(steady);
    ovrix::test::Gate start;
    std::vector<std::thread> threads;
    const int kRounds = 30;
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&, t] {
            start.wait();
            for (int round = 0; round < kRounds; ++round) {
                // Tags like "0/5" are unique per thread and round, so a count above one means a
                // completion was answered twice.
                resource.load(_events.completion(std::to_string(t) + "/" + std::to_string(round)));
                resource.cancelLoading();
                (void)resource.isLoading();
            }
        });
    }
    threads.emplace_back([&] {
        // Lives inside the thread and is removed at the end of each round, so it is not registered
        // when it goes.
        RecordingResourceObserver coming(_events, "coming");
        start.wait();
        for (int round = 0; round < kRounds; ++round) {
            resource.addObserver(coming);
            resource.removeObserver(coming);
        }
    });
    start.open();
    for (std::thread& thread : threads) {
        thread.join();
    }

    // Whatever the threads left, a last load ends loaded, and nothing was answered twice.
    resource.load(_events.completion("last"));
    ASSERT_TRUE(_events.waitFor("last"));
    EXPECT_EQ(_events.of("last")[0].what, "success");
    EXPECT_EQ(resource.getLoadState(), LoadState::Loaded);
    // The path is the file written by localCollection.
    EXPECT_EQ(resource.getLocalFilePath(), _dir.file("targets.oxc"));
    std::map<std::string, int> answers;
    for (const std::string& event : _events.order()) {
        ++answers[event];
    }
    for (const auto& [event, count] : answers) {
        // rfind with position 0 is a prefix test; observer events are skipped because each load
        // after a cancel may notify them again.
        if (event.rfind("steady", 0) != 0 && event.rfind("coming", 0) != 0) {
            EXPECT_EQ(count, 1) << event;
        }
    }
}

// Releases the resource while the loader thread is inside its observer, then lets the completion
// finish after the resource is gone.
TEST_F(TargetCollectionResourceTest, ReleasingTheResourceWhileItsAnswerRunsIsSafe) {
    ovrix::test::Gate observerEntered;
    ovrix::test::Gate observerMayReturn;
    ovrix::test::Gate completionEntered;
    ovrix::test::Gate completionMayReturn;
    RecordingResourceObserver observer(_events, "observer");
    observer.during = [&] {
        observerEntered.open();
        observerMayReturn.wait();
    };
    auto resource = std::make_unique<TargetCollectionResourceInternal>(manager(), localCollection());
    resource->addObserver(observer);
    // The completion touches only the gates and the log, never the resource.
    resource->load([&](bool success, std::unique_ptr<Error>) {
        completionEntered.open();
        completionMayReturn.wait();
        _events.add(eventOf("completion", success ? "success" : "failure"));
    });

    // The observer is being told on the loader thread: the release waits for that call.
    observerEntered.wait();
    // On its own thread because reset blocks until the observer call returns.
    std::thread releasing([&] { resource.reset(); });
    observerMayReturn.open();
    // The completion runs without touching the resource, which goes meanwhile.
    completionEntered.wait();
    releasing.join();
    completionMayReturn.open();
    // Joins the loader thread once the answer has returned, before the gates go.
    _manager.reset();
    // The completion's event follows "observer destroyed" because it is only logged after the
    // release was joined.
    EXPECT_EQ(_events.order(),
              (std::vector<std::string>{"observer initialized", "observer destroyed", "completion success"}));
}

}  // namespace
}  // namespace ovrix::universal_sdk::test
