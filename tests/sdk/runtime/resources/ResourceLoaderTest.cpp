/*
 * Exercises the resource loader through a ResourceManager whose transfers go to the fixture's
 * local HTTPS test server. Each test registers tagged RecordingRequestors and calls newRequest or
 * cancelRequest on manager(). It steers the server with hold, release and abort waits, then blocks
 * in answersAfter(n) until the shared log holds n answers. It checks their order, kind, bytes and
 * thread. The cases cover shared transfers, cancelling at each stage, cache hits, failures with
 * libcurl causes, failed saves, redirects, stalls, shutdown and answers that call back into the
 * manager.
 */
#include "sdk/runtime/resources/ResourceLoader.h"

#include "sdk/runtime/resources/ResourceManager.h"
#include "tests/sdk/runtime/resources/support/ResourceManagerFixture.h"
#include "tests/support/Gate.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

namespace ovrix::universal_sdk::test {
namespace {

using ovrix::test::Gate;
using ovrix::test::readFile;
using ovrix::test::writeFile;

// Transfers against the HTTPS test server on 127.0.0.1, with peer and host verification on
// and the server's throw-away authority as the only trusted one.
class ResourceLoaderTest : public ResourceManagerFixture {
protected:
    // Unlike ResourceManagerTest, every test here needs the server, so it is started before each
    // one.
    void SetUp() override { startServer(); }
};

// The first requestor asks for bytes (flag 2), the second for a file (flag 4), on a URL the server
// holds open. This checks that the second joins the transfer already under way instead of starting
// another.
TEST_F(ResourceLoaderTest, TwoRequestorsOfOneUrlShareOneTransferAndAreAnsweredInOrder) {
    RecordingRequestor& first = requestor("first");
    RecordingRequestor& second = requestor("second");
    const std::string resource = url("/hold/share?bytes=1000");
    manager().newRequest(resource, nullptr, first, 2);
    // Waiting for the server to see the GET makes sure the second request arrives while the first
    // transfer is in flight.
    ASSERT_TRUE(server().waitForRequests("GET", "/hold/share", 1));
    manager().newRequest(resource, nullptr, second, 4);
    server().release("share");

    const std::vector<Answer> answers = answersAfter(2);
    EXPECT_EQ(tags(answers), (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(answers[0].kind, Answer::Data);
    EXPECT_EQ(answers[0].bytes(), patternBytes(1000));
    EXPECT_EQ(answers[1].kind, Answer::File);
    EXPECT_EQ(readFile(answers[1].path), patternBytes(1000));
    syncWithServer();
    // syncWithServer runs first so the count cannot miss a request the server has not logged yet.
    EXPECT_EQ(server().requestCount("GET", "/hold/share"), 1);
    // Both are stored: the request carried the flags of both.
    EXPECT_EQ(manager().memoryCacheSize(), 1u);
    EXPECT_EQ(manager().fileCacheSize(), 1u);
}

TEST_F(ResourceLoaderTest, ASoleRequestorThatCancelsIsNotAnsweredAndTheTransferIsAborted) {
    RecordingRequestor& cancelling = requestor("cancelling");
    manager().newRequest(url("/hold/alone"), nullptr, cancelling, 4);
    ASSERT_TRUE(server().waitForRequests("GET", "/hold/alone", 1));
    // The only requestor leaves, so nothing is left to answer and the held transfer is expected to
    // be aborted.
    manager().cancelRequest(url("/hold/alone"), nullptr, cancelling);
    ASSERT_TRUE(server().waitForAbort("/hold/alone"));

    // The loader is free again (the hold was never released); the queue is first in, first
    // out, so an answer to the cancelled requestor would have come first.
    RecordingRequestor& next = requestor("next");
    manager().newRequest(url("/bytes?n=3"), nullptr, next, 2);
    EXPECT_EQ(tags(answersAfter(1)), std::vector<std::string>{"next"});
}

// Both ask with the same (null) key; the cancelling one removes only its own entry.
TEST_F(ResourceLoaderTest, WhenOneOfTwoCancelsTheOtherIsStillAnswered) {
    RecordingRequestor& staying = requestor("staying");
    RecordingRequestor& leaving = requestor("leaving");
    const std::string resource = url("/hold/pair?bytes=10");
    manager().newRequest(resource, nullptr, staying, 2);
    manager().newRequest(resource, nullptr, leaving, 2);
    ASSERT_TRUE(server().waitForRequests("GET", "/hold/pair", 1));
    manager().cancelRequest(resource, nullptr, leaving);
    server().release("pair");

    // Waiting for one answer first, then queuing the probe, orders the log so a late answer to the
    // leaving requestor would appear before "next".
    const std::vector<Answer> answers = answersAfter(1);
    RecordingRequestor& next = requestor("next");
    manager().newRequest(url("/bytes?n=3"), nullptr, next, 2);
    EXPECT_EQ(tags(answersAfter(2)), (std::vector<std::string>{"staying", "next"}));
    EXPECT_EQ(answers[0].bytes(), patternBytes(10));
}

// The blocker keeps the single loader busy, so the /bytes request is still queued when it is
// cancelled.
TEST_F(ResourceLoaderTest, ARequestCancelledWhileQueuedIsNeverSent) {
    RecordingRequestor& blocker = requestor("blocker");
    RecordingRequestor& cancelled = requestor("cancelled");
    manager().newRequest(url("/hold/busy?bytes=4"), nullptr, blocker, 2);
    ASSERT_TRUE(server().waitForRequests("GET", "/hold/busy", 1));
    manager().newRequest(url("/bytes?n=7"), nullptr, cancelled, 2);
    manager().cancelRequest(url("/bytes?n=7"), nullptr, cancelled);
    server().release("busy");

    RecordingRequestor& next = requestor("next");
    manager().newRequest(url("/status/200"), nullptr, next, 2);
    EXPECT_EQ(tags(answersAfter(2)), (std::vector<std::string>{"blocker", "next"}));
    syncWithServer();
    // A zero count shows the cancelled request was dropped from the queue before any transfer
    // began.
    EXPECT_EQ(server().requestCount("GET", "/bytes"), 0);
}

TEST_F(ResourceLoaderTest, ASecondFileRequestIsAnsweredAtOnceFromTheFileCache) {
    RecordingRequestor& first = requestor("first");
    // The fake clock's value is stamped into the file cache entry when the transfer stores it.
    _clock.set(1700000100);
    manager().newRequest(url("/bytes?n=64"), nullptr, first, 4);
    const Answer transferred = answersAfter(1).back();
    ASSERT_EQ(transferred.kind, Answer::File);
    // A transferred answer arrives on the loader thread, not the test thread.
    EXPECT_NE(transferred.thread, std::this_thread::get_id());
    EXPECT_EQ(transferred.time, 1700000100);
    EXPECT_EQ(readFile(transferred.path), patternBytes(64));

    // Moving the clock on shows that the cached answer keeps the first stored time, 1700000100,
    // rather than the current 1700000200.
    _clock.set(1700000200);
    RecordingRequestor& second = requestor("second");
    manager().newRequest(url("/bytes?n=64"), nullptr, second, 4);
    // Answered before newRequest returned, on this thread, with the entry's stored time.
    ASSERT_EQ(_log.size(), 2u);
    const Answer cached = _log.answers().back();
    EXPECT_EQ(cached.kind, Answer::File);
    EXPECT_EQ(cached.thread, std::this_thread::get_id());
    EXPECT_EQ(cached.path, transferred.path);
    EXPECT_EQ(cached.time, 1700000100);
    syncWithServer();
    // One GET in total proves the second request never reached the network.
    EXPECT_EQ(server().requestCount("GET", "/bytes"), 1);
}

TEST_F(ResourceLoaderTest, MemoryHitsShareTheBufferAndReloadTransfersAgain) {
    RecordingRequestor& r = requestor("r");
    manager().newRequest(url("/bytes?n=32"), nullptr, r, 2);
    const Answer transferred = answersAfter(1).back();
    // The same requestor asks again for bytes; the memory cache answers at once with the same
    // shared buffer, so the pointers compare equal.
    manager().newRequest(url("/bytes?n=32"), nullptr, r, 2);
    ASSERT_EQ(_log.size(), 2u);
    EXPECT_EQ(_log.answers().back().data, transferred.data);

    // Adding flag 8 to flag 2 skips the memory hit; a fresh transfer yields a new buffer with the
    // same contents.
    manager().newRequest(url("/bytes?n=32"), nullptr, r, 2 | 8);
    const Answer reloaded = answersAfter(3).back();
    EXPECT_NE(reloaded.data, transferred.data);
    EXPECT_EQ(reloaded.bytes(), patternBytes(32));
    EXPECT_TRUE(server().waitForRequests("GET", "/bytes", 2));
}

TEST_F(ResourceLoaderTest, ALargeReplyArrivesWholeAndLeavesTheMemoryCacheAtTheNextStore) {
    RecordingRequestor& r = requestor("r");
    // 8 MiB, so the entry's byte size can be told apart from the later 5-byte one.
    const size_t size = 8 * 1024 * 1024;
    manager().newRequest(url("/bytes?n=" + std::to_string(size)), nullptr, r, 2);
    const Answer large = answersAfter(1).back();
    ASSERT_EQ(large.kind, Answer::Data);
    // EXPECT_TRUE instead of EXPECT_EQ keeps a mismatch from printing two 8 MiB strings.
    EXPECT_TRUE(large.bytes() == patternBytes(size));
    EXPECT_EQ(manager().memoryCacheSizeInBytes(), static_cast<long>(size));

    manager().newRequest(url("/bytes?n=5"), nullptr, r, 2);
    answersAfter(2);
    // After storing the 5-byte reply, one entry of 5 bytes remains, so the large entry was dropped
    // at that store.
    EXPECT_EQ(manager().memoryCacheSize(), 1u);
    EXPECT_EQ(manager().memoryCacheSizeInBytes(), 5);
}

TEST_F(ResourceLoaderTest, FailedTransfersCarryLibcurlsResultCode) {
    struct Case {
        const char* what;
        std::string url;
        int causeCode;
    };
    // Each expected cause code is libcurl's result for the failure the case names. The outer code
    // is 3002 in every case.
    const Case cases[] = {
        {"server error", url("/status/503"), 22},
        {"certificate of another authority", server().untrustedUrl("/bytes?n=3"), 60},
        {"six redirects", url("/redirect?n=6&to=%2Fbytes%3Fn%3D3"), 47},
        {"redirect to a local file", url("/redirect?n=1&to=file%3A%2F%2F%2Fetc%2Fhostname"), 1},
        {"www names no protocol libcurl knows", "www://127.0.0.1:1/a.oxc", 1},
    };
    // One requestor serves all cases; count grows by one per case so answersAfter(count).back() is
    // that case's answer.
    RecordingRequestor& r = requestor("r");
    size_t count = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        manager().newRequest(c.url, nullptr, r, 2);
        const Answer answer = answersAfter(++count).back();
        EXPECT_EQ(answer.code, 3002);
        EXPECT_EQ(answer.causeCode, c.causeCode);
        EXPECT_FALSE(answer.causeMessage.empty());
    }
}

// A transferred result that cannot be saved fails only the requestor that asked for a file;
// one that asked for the bytes still gets them.
TEST_F(ResourceLoaderTest, AResultThatCannotBeSavedFailsTheFileRequestorOnly) {
    struct Case {
        const char* what;
        std::function<void()> prepare;
        std::function<void()> restore;
    };
    // The original limits are read first so restore can put them back exactly.
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    void (*previousHandler)(int) = SIG_DFL;
    const Case cases[] = {
        {"cache directory cannot be made", [&] { writeFile(_dir.file("cache"), "a file in the way"); },
         [&] { std::filesystem::remove(_dir.file("cache")); }},
        {"file larger than the process may write",
         [&] {
             // With SIGXFSZ ignored, a write past RLIMIT_FSIZE fails with an error instead of
             // ending the test process.
             previousHandler = std::signal(SIGXFSZ, SIG_IGN);
             rlimit limited = saved;
             limited.rlim_cur = 1024;
             // This ASSERT sits inside a lambda, so a failure returns only from prepare, not from
             // the test.
             ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
         },
         [&] {
             setrlimit(RLIMIT_FSIZE, &saved);
             std::signal(SIGXFSZ, previousHandler);
         }},
    };
    size_t count = 0;
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The round number makes each case a distinct URL, so the second case cannot be answered
        // from anything the first left behind.
        const std::string resource = url("/bytes?n=65536&round=" + std::to_string(++round));
        RecordingRequestor& bytes = requestor("bytes");
        RecordingRequestor& file = requestor("file");
        c.prepare();
        manager().newRequest(resource, nullptr, bytes, 2);
        // Bytes are asked first, so the data answer comes first and the file failure second;
        // answers[count - 2] and answers[count - 1] rely on that order.
        manager().newRequest(resource, nullptr, file, 4);
        count += 2;
        const std::vector<Answer> answers = answersAfter(count);
        // Restoring before the ASSERTs keeps a failing assertion from leaving the lowered limit,
        // the ignored signal or the blocking file in place for later tests.
        c.restore();
        ASSERT_EQ(answers.size(), count);
        const Answer& data = answers[count - 2];
        const Answer& failure = answers[count - 1];
        EXPECT_EQ(data.tag, "bytes");
        EXPECT_EQ(data.kind, Answer::Data);
        EXPECT_EQ(data.bytes(), patternBytes(65536));
        EXPECT_EQ(failure.tag, "file");
        EXPECT_EQ(failure.kind, Answer::Error);
        EXPECT_EQ(failure.code, 3006);
        EXPECT_EQ(failure.domain, "com.ovrix.resouce_manager");
        EXPECT_EQ(failure.message, "Caching to file failed.");
        // Nothing is counted in the file cache after a failed save.
        EXPECT_EQ(manager().fileCacheSize(), 0u);
        _manager.reset();  // each case starts with a cache that has not failed yet
    }
}

// Five redirects succeed, while six fail with cause 47 in FailedTransfersCarryLibcurlsResultCode,
// so five is the highest number that passes.
TEST_F(ResourceLoaderTest, FiveRedirectsAreFollowed) {
    RecordingRequestor& r = requestor("r");
    manager().newRequest(url("/redirect?n=5&to=%2Fbytes%3Fn%3D9"), nullptr, r, 2);
    const Answer answer = answersAfter(1).back();
    ASSERT_EQ(answer.kind, Answer::Data);
    EXPECT_EQ(answer.bytes(), patternBytes(9));
}

TEST_F(ResourceLoaderTest, UserInformationOfAFailedTransferStaysOutOfTheErrors) {
    RecordingRequestor& r = requestor("r");
    std::string resource = url("/status/404");
    resource.insert(resource.find("//") + 2, "alice:s3cret@");
    manager().newRequest(resource, nullptr, r, 2);
    // The 404 failure blocks this URL, so the next request is refused with a message that repeats
    // the URL.
    answersAfter(1);
    manager().newRequest(resource, nullptr, r, 2);  // too early: blocked
    const std::vector<Answer> answers = answersAfter(2);
    for (const Answer& answer : answers) {
        EXPECT_EQ(answer.message.find("s3cret"), std::string::npos) << answer.message;
        EXPECT_EQ(answer.causeMessage.find("s3cret"), std::string::npos) << answer.causeMessage;
    }
    // The blocked message shows the URL with its user information replaced by ***.
    EXPECT_NE(answers[1].message.find("https://***@127.0.0.1:"), std::string::npos) << answers[1].message;
}

// One silent server must not hold up every later download on the one loader thread.
TEST_F(ResourceLoaderTest, AStalledTransferFailsAndTheNextOneRuns) {
    // A 5-second stall limit keeps the test short; /stall never answers.
    _stallTimeout = std::chrono::seconds(5);
    RecordingRequestor& stalled = requestor("stalled");
    RecordingRequestor& next = requestor("next");
    // Both requests are queued together, so "next" can only run once the stalled transfer has
    // given up.
    manager().newRequest(url("/stall"), nullptr, stalled, 2);
    manager().newRequest(url("/bytes?n=3"), nullptr, next, 2);
    const std::vector<Answer> answers = answersAfter(2);
    EXPECT_EQ(tags(answers), (std::vector<std::string>{"stalled", "next"}));
    EXPECT_EQ(answers[0].code, 3002);
    // 28 is the cause code for the stalled transfer, under the usual 3002 outer code.
    EXPECT_EQ(answers[0].causeCode, 28);
    EXPECT_EQ(answers[1].bytes(), patternBytes(3));
    EXPECT_TRUE(server().waitForAbort("/stall"));
}

// The held transfer is in flight and a second request waits in the queue when the manager is
// destroyed.
TEST_F(ResourceLoaderTest, DestroyingTheManagerDuringATransferAbortsItAndAnswersNobody) {
    RecordingRequestor& waiting = requestor("waiting");
    RecordingRequestor& queued = requestor("queued");
    manager().newRequest(url("/hold/forever"), nullptr, waiting, 4);
    ASSERT_TRUE(server().waitForRequests("GET", "/hold/forever", 1));
    manager().newRequest(url("/bytes?n=3"), nullptr, queued, 4);
    _manager.reset();
    // The manager's destructor tells the worker of the end exactly once.
    EXPECT_EQ(_worker.shutdowns, 1);
    EXPECT_TRUE(server().waitForAbort("/hold/forever"));
    EXPECT_EQ(_log.size(), 0u);
    // The queued request was never started, so the server saw no /bytes GET.
    EXPECT_EQ(server().requestCount("GET", "/bytes"), 0);
}

// A requestor that cancelled is not answered afterwards, even while the loader is answering
// another requestor of the same request without the manager's lock.
TEST_F(ResourceLoaderTest, NoAnswerReachesARequestorAfterItCancelled) {
    RecordingRequestor& first = requestor("first");
    RecordingRequestor& second = requestor("second");
    Gate inFirst;
    Gate letFirstReturn;
    // The hook holds the loader inside first's answer until the test lets it go, so the cancel
    // below runs during that answer.
    first.during = [&](const Answer&) {
        inFirst.open();
        letFirstReturn.wait();
    };
    const std::string resource = url("/bytes?n=5");
    manager().newRequest(resource, nullptr, first, 2);
    manager().newRequest(resource, nullptr, second, 2);
    // Waiting here makes sure the cancel comes after the loader has started answering first, but
    // before second's turn.
    inFirst.wait();
    manager().cancelRequest(resource, nullptr, second);
    letFirstReturn.open();

    RecordingRequestor& next = requestor("next");
    // The probe request's answer lands after any late answer to second, so the tag list would show
    // it.
    manager().newRequest(url("/status/200"), nullptr, next, 4);
    EXPECT_EQ(tags(answersAfter(2)), (std::vector<std::string>{"first", "next"}));
}

// Cancelling a requestor while its answer is under way returns only once that answer has.
TEST_F(ResourceLoaderTest, CancellingDuringTheAnswerWaitsForIt) {
    RecordingRequestor& answered = requestor("answered");
    Gate inAnswer;
    Gate letAnswerReturn;
    std::atomic<bool> answerReturned{false};
    // The flag is set only after the gate opens, just before the hook returns.
    answered.during = [&](const Answer&) {
        inAnswer.open();
        letAnswerReturn.wait();
        answerReturned = true;
    };
    manager().newRequest(url("/bytes?n=5"), nullptr, answered, 2);
    inAnswer.wait();
    // The cancel runs on another thread because the test thread must stay free to open the gate.
    auto cancelling = std::async(std::launch::async, [&] {
        manager().cancelRequest(url("/bytes?n=5"), nullptr, answered);
        return answerReturned.load();
    });
    // A cancel that did not wait would return while the answer is still held here.
    EXPECT_EQ(cancelling.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    letAnswerReturn.open();
    // true means cancelRequest returned only after the answer hook had finished.
    EXPECT_TRUE(cancelling.get());
}

// A requestor may cancel from inside its own answer (on the loader thread) without waiting
// for itself.
TEST_F(ResourceLoaderTest, ARequestorMayCancelFromInsideItsAnswer) {
    RecordingRequestor& r = requestor("r");
    // Cancelling from inside the hook runs on the loader thread itself. If the cancel waited for a
    // running answer to end, this would never return.
    r.during = [&](const Answer&) { manager().cancelRequest(url("/bytes?n=5"), nullptr, r); };
    manager().newRequest(url("/bytes?n=5"), nullptr, r, 6);
    // Asked with 2 and 4 at once: the bytes come first, and the cancel inside that answer
    // withdraws the file answer.
    RecordingRequestor& next = requestor("next");
    // The probe comes after r's withdrawn file answer, so a file answer to r would appear between
    // the two tags.
    manager().newRequest(url("/status/200"), nullptr, next, 2);
    const std::vector<Answer> answers = answersAfter(2);
    EXPECT_EQ(tags(answers), (std::vector<std::string>{"r", "next"}));
    EXPECT_EQ(answers[0].kind, Answer::Data);
}

}  // namespace
}  // namespace ovrix::universal_sdk::test
