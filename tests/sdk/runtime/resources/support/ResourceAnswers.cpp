/*
 * Records each answer a requestor gets in a shared AnswerLog guarded by a lock, so tests can wait
 * on it. RecordingRequestor turns its three response callbacks into Answer values. It stamps each
 * with kind, tag, requestor key, calling thread and QoS class, appends it, then runs the optional
 * during hook. tags and patternBytes build the values tests compare against.
 */
#include "tests/sdk/runtime/resources/support/ResourceAnswers.h"

#include <chrono>

namespace ovrix::universal_sdk::test {

void AnswerLog::add(Answer answer) {
    {
        std::lock_guard<std::mutex> lock(_lock);
        _answers.push_back(std::move(answer));
    }
    // Waiters are woken after the lock is released, so they can take it at once.
    _changed.notify_all();
}

bool AnswerLog::waitFor(size_t count) {
    std::unique_lock<std::mutex> lock(_lock);
    // Returns false if fewer than count answers arrive within 60 seconds, so a missing answer does
    // not hang the test.
    return _changed.wait_for(lock, std::chrono::seconds(60), [&] { return _answers.size() >= count; });
}

std::vector<Answer> AnswerLog::answers() const {
    std::lock_guard<std::mutex> lock(_lock);
    // A copy, so callers can read it while the loader keeps adding.
    return _answers;
}

size_t AnswerLog::size() const {
    std::lock_guard<std::mutex> lock(_lock);
    return _answers.size();
}

void RecordingRequestor::responseData(void const* requestor, std::shared_ptr<std::vector<unsigned char>> data,
                                      long time) {
    Answer answer;
    answer.data = std::move(data);
    answer.time = time;
    record(Answer::Data, requestor, std::move(answer));
}

void RecordingRequestor::responseFile(void const* requestor, std::string const& path, long time) {
    Answer answer;
    answer.path = path;
    answer.time = time;
    record(Answer::File, requestor, std::move(answer));
}

void RecordingRequestor::responseError(void const* requestor, ovrix::sdk::Error const& error) {
    Answer answer;
    answer.code = error.getCode();
    answer.domain = error.getDomain();
    answer.message = error.getMessage();
    // Cause fields stay at their defaults, with hasCause false, when the error has no underlying
    // error.
    if (const ovrix::sdk::Error* cause = error.getUnderlyingError()) {
        answer.hasCause = true;
        answer.causeCode = cause->getCode();
        answer.causeDomain = cause->getDomain();
        answer.causeMessage = cause->getMessage();
    }
    record(Answer::Error, requestor, std::move(answer));
}

void RecordingRequestor::record(Answer::Kind kind, void const* requestor, Answer answer) {
    answer.kind = kind;
    answer.tag = _tag;
    answer.requestor = requestor;
    answer.thread = std::this_thread::get_id();
    answer.qos = qos_class_self();
    // A copy is taken before the move so the hook sees the answer as logged.
    const Answer copy = answer;
    // Logging before the hook lets tests see this answer while a hook holds the calling thread at
    // a gate.
    _log.add(std::move(answer));
    if (during) {
        during(copy);
    }
}

std::vector<std::string> tags(const std::vector<Answer>& answers) {
    std::vector<std::string> result;
    for (const Answer& answer : answers) {
        result.push_back(answer.tag);
    }
    return result;
}

std::string patternBytes(size_t count) {
    std::string bytes(count, '\0');
    for (size_t i = 0; i < count; ++i) {
        // The pattern repeats every 251 bytes: byte 250 is 250, byte 251 is 0 again.
        bytes[i] = static_cast<char>(i % 251);
    }
    return bytes;
}

}  // namespace ovrix::universal_sdk::test
