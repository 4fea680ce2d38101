#pragma once

#include "common/network/HTTPResponse.h"
#include "common/network/NetworkError.h"
#include "common/network/NetworkOperationCallbackInterface.h"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ovrix::test {

// Collects what network handlers report, from whatever thread they run on, and lets a test
// wait for it.
class NetworkOutcomes {
public:
    struct Success {
        long statusCode;
        common_code::ResponseBody::ResponseType responseType;
        std::shared_ptr<common_code::ResponseBody> body;
        time_t date;
        double duration;
        std::string tag;
        std::thread::id thread;
    };
    struct Failure {
        common_code::NetworkError error;
        std::string tag;
        std::thread::id thread;
    };

    // Handlers that record under `tag`.
    std::function<void(const common_code::HTTPResponse&)> onSuccess(const std::string& tag = "");
    std::function<void(const common_code::NetworkError&)> onError(const std::string& tag = "");

    void recordSuccess(const common_code::HTTPResponse& response, const std::string& tag);
    void recordFailure(const common_code::NetworkError& error, const std::string& tag);

    // Blocks until `count` outcomes (successes and failures together) have been recorded;
    // false when that does not happen within a minute.
    bool waitFor(size_t count);

    std::vector<Success> successes() const;
    std::vector<Failure> failures() const;
    // Tags in the order the outcomes were recorded.
    std::vector<std::string> order() const;

private:
    mutable std::mutex _lock;
    std::condition_variable _changed;
    std::vector<Success> _successes;
    std::vector<Failure> _failures;
    std::vector<std::string> _order;
};

// An operation owner that records which operations reported their end.
class RecordingOwner : public common_code::NetworkOperationCallbackInterface {
public:
    void networkOperationFinishedWork(common_code::NetworkOperation* operation) override;
    bool waitFor(size_t count);
    std::vector<common_code::NetworkOperation*> finished() const;

private:
    mutable std::mutex _lock;
    std::condition_variable _changed;
    std::vector<common_code::NetworkOperation*> _finished;
};

}  // namespace ovrix::test
