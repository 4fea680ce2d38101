#pragma once

// What a cloud recognition service hands out, recorded from whatever thread it comes on: the
// answers to the app's load, recognize and continuous requests, the interruptions, and the
// notices to an observer. Tests wait for them.

#include "sdk/tracking/cloud/CloudRecognitionService.h"
#include "sdk/tracking/cloud/CloudRecognitionServiceInternalObservable.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ovrix::universal_sdk::test {

// One error as plain values; code 0 and empty texts for none.
struct RecordedError {
    int code = 0;
    std::string domain;
    std::string message;
    int underlyingCode = 0;
    std::string underlyingDomain;
    std::string underlyingMessage;
    bool hasUnderlying = false;

    static RecordedError of(const ovrix::sdk::Error* error);
};

struct CloudAnswer {
    std::string tag;
    std::thread::id thread;
    // Load completions.
    bool success = false;
    // Response handlers.
    bool hasResponse = false;
    bool recognized = false;
    std::string name;
    int rating = 0;
    int physicalHeight = 0;
    std::string metadata;
    std::string experience;
    bool hasError = false;
    RecordedError error;
};

class CloudAnswers {
public:
    ovrix::sdk::CloudRecognitionService::ResponseHandler responseHandler(const std::string& tag);
    ovrix::sdk::CloudRecognitionService::LoadCompletion loadCompletion(const std::string& tag);
    ovrix::sdk::CloudRecognitionService::InterruptionHandler interruptionHandler();

    // Blocks until `count` answers in all have come; false when that does not happen in a minute.
    bool waitFor(size_t count);
    std::vector<CloudAnswer> answers() const;
    // The intervals the interruption handler was called with.
    std::vector<std::chrono::milliseconds> interruptions() const;

private:
    void record(CloudAnswer answer);

    mutable std::mutex _mutex;
    std::condition_variable _changed;
    std::vector<CloudAnswer> _answers;
    std::vector<std::chrono::milliseconds> _interruptions;
};

class RecordingCloudObserver : public CloudRecognitionServiceInternalObservable {
public:
    struct Received {
        std::string name;
        int physicalHeight = 0;
        std::string metaInformation;
        std::string image;
    };

    void cloudRecognitionServiceInitialized(const CloudRecognitionServiceInternal& service) override;
    void cloudRecognitionServiceReceivedTrackingData(CloudRecognitionServiceInternal& service,
                                                     CloudRecognitionData& data) override;
    void cloudRecognitionServiceFailed(CloudRecognitionServiceInternal& service, const std::string& message) override;
    ovrix::sdk::CloudRecognitionServiceConfiguration::TargetConflictSolver
    getCloudRecognitionServiceConflictSolutionHandler() override {
        return {};
    }
    void cloudRecognitionServiceDestroyed() override;

    // Called inside each received-data notice, after it is recorded.
    void onReceived(std::function<void(CloudRecognitionServiceInternal&)> action);

    bool waitForReceived(size_t count);
    int initialized() const;
    std::vector<std::string> failures() const;
    std::vector<Received> received() const;
    int destroyed() const;

private:
    mutable std::mutex _mutex;
    std::condition_variable _changed;
    int _initialized = 0;
    std::vector<std::string> _failures;
    std::vector<Received> _received;
    int _destroyed = 0;
    std::function<void(CloudRecognitionServiceInternal&)> _onReceived;
};

}  // namespace ovrix::universal_sdk::test
