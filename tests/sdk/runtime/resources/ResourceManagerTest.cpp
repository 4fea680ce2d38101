/*
 * Tests how the ResourceManager checks URLs and routes them by protocol. They also cover the
 * 5-second block after a failure, local file reads and the flags that choose byte or path answers.
 * SetUp writes a small file whose name contains a space; tests that need the HTTPS server call
 * startServer themselves. The helpers build the exact error sentences expected, and each test
 * reads answers back through the fixture's shared log with answersAfter.
 */
#include "sdk/runtime/resources/ResourceManager.h"

#include "sdk/runtime/resources/Request.h"
#include "sdk/runtime/resources/ResourceManagerImpl.h"
#include "tests/sdk/runtime/resources/support/ResourceManagerFixture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

namespace ovrix::universal_sdk::test {
namespace {

using ovrix::test::readFile;
using ovrix::test::writeFile;

constexpr const char* kFailed = "Failed to load requested resource";
constexpr const char* kOffline = "Failed to load requested resource - Your Internet connection appears to be offline.";

// Searching again from at + to.size() skips the text just inserted. For example, " " to "%20" on
// "a b c" gives "a%20b%20c".
std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// seconds is the time left in the block; 5 right after a failure, 1 four seconds later.
std::string blockedFor(const std::string& url, int seconds) {
    return "Requested URL (" + url + ") is blocked for another " + std::to_string(seconds) +
           " seconds because it was previously unreachable. Please check previous errors for more information.";
}

std::string missingProtocol(const std::string& url) {
    return "The given URL ('" + url +
           "') is missing a protocol definition. The Ovrix SDK only supports URLs that have one of the following "
           "protocols: 'file', 'http', 'https', 'www'.";
}

class ResourceManagerTest : public ResourceManagerFixture {
protected:
    void SetUp() override {
        // The space in the name is what LocalFileUrlsAreDecoded's percent-encoding and the file
        // answers' paths have to carry through.
        _file = _dir.file("target collection.oxc");
        writeFile(_file, "collection bytes");
    }

    std::string _file;
};

// The edge cases of URL validation, routing and the 5-second block, in the order they are
// asked; the clock moves only where a step says so. Refusals come at once, on the asking
// thread; reads and transfers on the loader thread.
TEST_F(ResourceManagerTest, AnswersTheEdgeCasesInOrder) {
    startServer();
    struct Step {
        const char* what;
        long advance;
        std::string url;
        unsigned long flags;
        bool answered;
        Answer::Kind kind = Answer::Data;
        int code = 0;
        std::string message{};  // errors
        int causeCode = 0;      // errors with a cause
        std::string causeMessage{};
        std::string value{};  // the path of a file answer, the bytes of a data answer
    };
    const std::string missing = _dir.file("missing.oxc");
    const std::string notFound = url("/status/404");
    // Steps run in order and the clock advances are cumulative. "blocked, 4 s later" leaves 5 - 4
    // = 1 second, and one more second ends the block so the URL is checked again.
    const Step steps[] = {
        {"the dummy URL is ignored", 0, "test://dummy", 4, false},
        {"no ':'", 0, "no-protocol.oxc", 4, true, Answer::Error, 3003, missingProtocol("no-protocol.oxc")},
        {"blocked, same second", 0, "no-protocol.oxc", 4, true, Answer::Error, 3005,
         blockedFor("no-protocol.oxc", 5)},
        {"blocked, 4 s later", 4, "no-protocol.oxc", 2, true, Answer::Error, 3005, blockedFor("no-protocol.oxc", 1)},
        {"5 s later: validated again", 1, "no-protocol.oxc", 4, true, Answer::Error, 3003,
         missingProtocol("no-protocol.oxc")},
        {"ftp", 0, "ftp://example.test/a.oxc", 4, true, Answer::Error, 3004, "Protocol 'ftp' is not supported."},
        {"capital FILE", 0, "FILE://" + _file, 4, true, Answer::Error, 3004, "Protocol 'FILE' is not supported."},
        {"file, flag 4: the path itself", 0, "file://" + _file, 4, true, Answer::File, 0, "", 0, "", _file},
        {"file, flag 2: the bytes", 0, "file://" + _file, 2, true, Answer::Data, 0, "", 0, "", "collection bytes"},
        {"file, no flag: nothing read", 0, "file://" + _file, 0, true, Answer::Data, 0, "", 0, "", ""},
        {"missing file", 0, "file://" + missing, 4, true, Answer::Error, 3002, kFailed, ENOENT,
         std::string(std::strerror(ENOENT)) + ": " + missing},
        {"404", 0, notFound, 4, true, Answer::Error, 3002, kOffline, 22, "The requested URL returned error: 404"},
        {"404 blocked", 0, notFound, 4, true, Answer::Error, 3005, blockedFor(notFound, 5)},
    };

    RecordingRequestor& requestor = this->requestor("r");
    const std::thread::id self = std::this_thread::get_id();
    size_t expectedAnswers = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        _clock.advance(step.advance);
        const size_t before = _log.size();
        // The requestor's own address is passed as the key so the check on answer.requestor can
        // tell it came back.
        manager().newRequest(step.url, &requestor, requestor, step.flags);
        if (!step.answered) {
            EXPECT_EQ(_log.size(), before);
            continue;
        }
        const Answer answer = answersAfter(++expectedAnswers).back();
        EXPECT_EQ(answer.kind, step.kind);
        EXPECT_EQ(answer.requestor, &requestor);
        // Only refusals are answered on the asking thread; reads, read failures and transfers come
        // from the loader thread.
        const bool refusal = step.code == 3003 || step.code == 3004 || step.code == 3005;
        EXPECT_EQ(answer.thread == self, refusal);
        if (step.kind == Answer::Error) {
            EXPECT_EQ(answer.code, step.code);
            EXPECT_EQ(answer.domain, "com.ovrix.resource_manager");
            EXPECT_EQ(answer.message, step.message);
            EXPECT_EQ(answer.hasCause, step.code == 3002);
            if (step.code == 3002) {
                EXPECT_EQ(answer.causeDomain, "com.ovrix.network_implementation");
                EXPECT_EQ(answer.causeCode, step.causeCode);
                EXPECT_EQ(answer.causeMessage, step.causeMessage);
            }
        } else if (step.kind == Answer::File) {
            EXPECT_EQ(answer.path, step.value);
            // A local file answer carries the current clock value, since nothing stored it
            // earlier.
            EXPECT_EQ(answer.time, _clock.now());
        } else {
            EXPECT_EQ(answer.bytes(), step.value);
        }
    }
    // A local file is answered where it is, never copied into the file cache.
    EXPECT_EQ(manager().fileCacheSize(), 0u);
    syncWithServer();
    // The second 404 step was refused by the block, so only one GET reached the server.
    EXPECT_EQ(server().requestCount("GET", "/status/404"), 1);
}

TEST_F(ResourceManagerTest, AfterTheBlockAFailedUrlIsTransferredAgain) {
    startServer();
    RecordingRequestor& requestor = this->requestor("r");
    const std::string notFound = url("/status/404");
    manager().newRequest(notFound, nullptr, requestor, 2);
    answersAfter(1);
    // Five seconds is exactly when the block has run out, so the URL is transferred again and
    // fails again.
    _clock.advance(5);
    manager().newRequest(notFound, nullptr, requestor, 2);
    const Answer second = answersAfter(2).back();
    EXPECT_EQ(second.code, 3002);
    EXPECT_TRUE(server().waitForRequests("GET", "/status/404", 2));
}

TEST_F(ResourceManagerTest, TheOfflineSentenceFollowsTheConnectivityRecord) {
    startServer();
    RecordingRequestor& requestor = this->requestor("r");
    // With this record the message has no offline sentence, unlike the 404 step in
    // AnswersTheEdgeCasesInOrder under the fixture's default record.
    manager().setInternetConnectivityInformations(InternetConnectivityInformation(false, ReachableViaWiFi));
    manager().newRequest(url("/status/500"), nullptr, requestor, 2);
    const Answer answer = answersAfter(1).back();
    EXPECT_EQ(answer.code, 3002);
    EXPECT_EQ(answer.message, kFailed);
    EXPECT_EQ(answer.causeCode, 22);
}

TEST_F(ResourceManagerTest, LocalFileUrlsAreDecoded) {
    const std::string dir = _dir.file("a dir");
    std::filesystem::create_directory(dir);
    writeFile(dir + "/b c.oxc", "spaced");
    writeFile(dir + "/q?x.oxc", "question");
    struct Case {
        std::string url;
        std::string path;
    };
    // Only spaces are encoded; the rest of the directory path is used as is.
    const std::string encodedDir = replaceAll(dir, " ", "%20");
    const Case cases[] = {
        {"file://" + encodedDir + "/b%20c.oxc?version=2", dir + "/b c.oxc"},
        {"file:" + encodedDir + "/b%20c.oxc", dir + "/b c.oxc"},
        // The query is cut off before decoding.
        {"file://" + encodedDir + "/q%3Fx.oxc?v=1", dir + "/q?x.oxc"},
    };
    RecordingRequestor& requestor = this->requestor("r");
    size_t count = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        // Flag 6 asks for both answers, so each case adds a data answer followed by a file answer.
        manager().newRequest(c.url, nullptr, requestor, 6);
        const std::vector<Answer> answers = answersAfter(count += 2);
        const Answer& data = answers[count - 2];
        const Answer& file = answers[count - 1];
        EXPECT_EQ(data.kind, Answer::Data);
        EXPECT_EQ(data.bytes(), readFile(c.path));
        EXPECT_EQ(file.kind, Answer::File);
        EXPECT_EQ(file.path, c.path);
    }
}

// A local file that cannot be read gives the errno and "<system text>: <decoded path>", cut to
// the 255 characters the error text holds.
TEST_F(ResourceManagerTest, LocalFilesThatCannotBeReadFail) {
    // 300 'n's make a single path component too long for the file system.
    const std::string longPath = _dir.path() + "/" + std::string(300, 'n');
    std::filesystem::create_directory(_dir.file("folder"));
    struct Case {
        std::string url;
        unsigned long flags;
        int errorNumber;
        std::string path;
    };
    const Case cases[] = {
        {"file://" + longPath, 4, ENAMETOOLONG, longPath},
        {"file://" + _dir.file("folder"), 2, EISDIR, _dir.file("folder")},
        {"file://" + _file + "%00.txt", 4, EINVAL, _file + std::string(1, '\0') + ".txt"},
    };
    RecordingRequestor& requestor = this->requestor("r");
    size_t count = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        manager().newRequest(c.url, nullptr, requestor, c.flags);
        const Answer answer = answersAfter(++count).back();
        EXPECT_EQ(answer.code, 3002);
        EXPECT_EQ(answer.message, kFailed);
        EXPECT_EQ(answer.causeCode, c.errorNumber);
        const std::string text = std::string(std::strerror(c.errorNumber)) + ": " + c.path;
        // The expected text stops at the first NUL and at 255 characters; find returns npos when
        // there is no NUL, so only the 255 cap applies then.
        EXPECT_EQ(answer.causeMessage, text.substr(0, std::min<size_t>(text.find('\0'), 255)));
    }
}

TEST_F(ResourceManagerTest, FlagsChooseTheAnswers) {
    struct Case {
        unsigned long flags;
        std::vector<Answer::Kind> kinds;
    };
    // Flag 0 and 8|2 both give one data answer; 2 and 4 can be combined as 6 to get both.
    const Case cases[] = {
        {2, {Answer::Data}},
        {4, {Answer::File}},
        {6, {Answer::Data, Answer::File}},
        {0, {Answer::Data}},
        {10, {Answer::Data}},
    };
    size_t count = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        RecordingRequestor& requestor = this->requestor(std::to_string(c.flags));
        manager().newRequest("file://" + _file, &requestor, requestor, c.flags);
        const std::vector<Answer> answers = answersAfter(count += c.kinds.size());
        for (size_t i = 0; i < c.kinds.size(); ++i) {
            EXPECT_EQ(answers[count - c.kinds.size() + i].kind, c.kinds[i]);
        }
    }
    // Only 1 or 8 ask for nothing: no answer, nothing read. A later request is answered next.
    RecordingRequestor& nothing = this->requestor("nothing");
    // Neither of these two requests adds an answer, so "last" is the very next one in the log.
    manager().newRequest("file://" + _file, &nothing, nothing, 1);
    manager().newRequest("file://" + _file, &nothing, nothing, 8);
    RecordingRequestor& last = this->requestor("last");
    manager().newRequest("file://" + _file, &last, last, 2);
    EXPECT_EQ(answersAfter(count + 1).back().tag, "last");
}

// Every answer comes without the manager's lock: a requestor that asks again from inside an
// answer (a failure on the loader thread, a refusal or a cache hit on its own thread) is served.
TEST_F(ResourceManagerTest, AnAnswerMayAskTheManagerAgain) {
    const std::string missing = "file://" + _dir.file("missing.oxc");
    const std::string present = "file://" + _file;
    struct Case {
        const char* what;
        std::string first;
        unsigned long flags;
        Answer::Kind firstKind;
    };
    const Case cases[] = {
        {"a failed read, on the loader thread", missing, 4, Answer::Error},
        {"a refused URL, on the asking thread", "no-protocol", 4, Answer::Error},
        {"a cache hit, on the asking thread", present, 2, Answer::Data},
    };
    // The file is read once into the memory cache for the cache hit.
    RecordingRequestor& warm = requestor("warm");
    // The file is read once into the memory cache so the third case hits it.
    manager().newRequest(present, nullptr, warm, 2);
    size_t count = answersAfter(1).size();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingRequestor& again = requestor(std::string("again ") + c.what);
        RecordingRequestor& first = requestor(c.what);
        // The hook asks again from inside the answer. The manager must not be holding its lock
        // there, or this nested newRequest could not be served.
        first.during = [this, &again, present](const Answer&) { manager().newRequest(present, nullptr, again, 4); };
        manager().newRequest(c.first, nullptr, first, c.flags);
        // Each case adds two answers: the first request's own, then the nested request's file
        // answer.
        const std::vector<Answer> answers = answersAfter(count += 2);
        EXPECT_EQ(answers[count - 2].kind, c.firstKind);
        EXPECT_EQ(answers[count - 1].tag, std::string("again ") + c.what);
        EXPECT_EQ(answers[count - 1].kind, Answer::File);
    }
}

TEST_F(ResourceManagerTest, TheLoaderRunsAtTheUserInteractiveClass) {
    RecordingRequestor& requestor = this->requestor("r");
    manager().newRequest("file://" + _file, nullptr, requestor, 2);
    const Answer answer = answersAfter(1).back();
    EXPECT_NE(answer.thread, std::this_thread::get_id());
    // qos_class_self is recorded in each answer, so this reads the QoS class of the thread that
    // answered.
    EXPECT_EQ(answer.qos, QOS_CLASS_USER_INTERACTIVE);
}

TEST_F(ResourceManagerTest, TheCacheDirectoryIsMadeOwnerOnlyAndTheWorkerToldOfTheEnd) {
    // The worker names a nested, not yet existing directory, so the manager has to create its
    // parents too.
    FakeWorker worker(_dir.file("nested/cache"));
    {
        ResourceManager manager(worker, options());
        struct stat st {};
        ASSERT_EQ(stat(_dir.file("nested/cache").c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        // Only the permission bits are compared; 0700 leaves group and others with no access.
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        EXPECT_EQ(worker.shutdowns, 0);
    }
    // The shutdown call comes from the manager's destructor at the end of the inner scope.
    EXPECT_EQ(worker.shutdowns, 1);
}

// A URL's user information stays out of every message that shows the URL or a piece of it.
TEST_F(ResourceManagerTest, UserInformationNeverReachesAnErrorMessage) {
    RecordingRequestor& requestor = this->requestor("r");
    // The first URL has a ':', so its protocol reads as "alice" and shows masked; the second has
    // none and fails the missing-protocol check.
    const std::string cases[] = {"alice:s3cret@host.test/a.oxc", "alice@host.test/a.oxc"};
    size_t count = 0;
    for (const std::string& url : cases) {
        manager().newRequest(url, nullptr, requestor, 4);
        // Each URL is asked twice: the second request hits the block and repeats the URL in its
        // message.
        manager().newRequest(url, nullptr, requestor, 4);
        const std::vector<Answer> answers = answersAfter(count += 2);
        for (size_t i = count - 2; i < count; ++i) {
            SCOPED_TRACE(answers[i].message);
            EXPECT_EQ(answers[i].message.find("alice"), std::string::npos);
            EXPECT_EQ(answers[i].message.find("s3cret"), std::string::npos);
        }
    }
    const std::vector<Answer> answers = _log.answers();
    // Answers 0 and 1 belong to the first URL, answer 2 to the second; "***" stands where the user
    // information was.
    EXPECT_EQ(answers[0].message, "Protocol '***' is not supported.");
    EXPECT_EQ(answers[1].message, blockedFor("***@host.test/a.oxc", 5));
    EXPECT_EQ(answers[2].message, missingProtocol("***@host.test/a.oxc"));
}

TEST_F(ResourceManagerTest, AClockSetBackDoesNotProlongTheBlock) {
    RecordingRequestor& requestor = this->requestor("r");
    manager().newRequest("no-protocol", nullptr, requestor, 4);
    // Moving the clock back an hour must not extend the block: the next request is checked again
    // and gets 3003, not 3005.
    _clock.advance(-3600);
    manager().newRequest("no-protocol", nullptr, requestor, 4);
    EXPECT_EQ(answersAfter(2).back().code, 3003);
}

}  // namespace
}  // namespace ovrix::universal_sdk::test
