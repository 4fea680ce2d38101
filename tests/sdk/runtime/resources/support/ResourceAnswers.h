#pragma once

// Test doubles around the resource manager: a settable clock, a worker over a test directory,
// and requestors that record every answer, from whatever thread it comes, in one shared log.

#include "platform/compat/pthread/qos.h"
#include "sdk/runtime/resources/ResourceManagerCallbackInterface.h"
#include "sdk/runtime/resources/ResourceManagerWorker.h"
#include "sdk/runtime/resources/SecondsClock.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ovrix::universal_sdk::test {

class FakeClock {
public:
    explicit FakeClock(long start = 1700000000) : _now(start) {}
    long now() const { return _now; }
    void advance(long seconds) { _now += seconds; }
    void set(long seconds) { _now = seconds; }
    SecondsClock function() {
        return [this] { return _now.load(); };
    }

private:
    std::atomic<long> _now;
};

class FakeWorker : public ResourceManagerWorker {
public:
    explicit FakeWorker(std::string cacheDirectory) : _cacheDirectory(std::move(cacheDirectory)) {}
    std::string getCacheDirectoryURL() override { return _cacheDirectory; }
    void resourceManagerShutsDown() override { ++shutdowns; }

    std::atomic<int> shutdowns{0};

private:
    std::string _cacheDirectory;
};

struct Answer {
    enum Kind { Data, File, Error };
    Kind kind = Data;
    std::string tag;
    void const* requestor = nullptr;
    std::shared_ptr<std::vector<unsigned char>> data;
    std::string path;
    long time = 0;
    int code = 0;
    std::string domain;
    std::string message;
    bool hasCause = false;
    int causeCode = 0;
    std::string causeDomain;
    std::string causeMessage;
    std::thread::id thread;
    qos_class_t qos = QOS_CLASS_UNSPECIFIED;

    std::string bytes() const { return data ? std::string(data->begin(), data->end()) : std::string(); }
};

class AnswerLog {
public:
    void add(Answer answer);
    // Blocks until `count` answers arrived in total; false when that does not happen within a
    // minute.
    bool waitFor(size_t count);
    std::vector<Answer> answers() const;
    size_t size() const;

private:
    mutable std::mutex _lock;
    std::condition_variable _changed;
    std::vector<Answer> _answers;
};

// Records each answer under its tag. `during`, when set, runs inside the callback after the
// answer was recorded (on the answering thread).
class RecordingRequestor : public ResourceManagerCallbackInterface {
public:
    RecordingRequestor(AnswerLog& log, std::string tag) : _log(log), _tag(std::move(tag)) {}

    void responseData(void const* requestor, std::shared_ptr<std::vector<unsigned char>> data, long time) override;
    void responseFile(void const* requestor, std::string const& path, long time) override;
    void responseError(void const* requestor, ovrix::sdk::Error const& error) override;

    std::function<void(const Answer&)> during;

private:
    void record(Answer::Kind kind, void const* requestor, Answer answer);

    AnswerLog& _log;
    std::string _tag;
};

// The tags of the answers, in order.
std::vector<std::string> tags(const std::vector<Answer>& answers);

// byte i is i % 251, as the test server sends them.
std::string patternBytes(size_t count);

}  // namespace ovrix::universal_sdk::test
