/*
 * Records what a cloud recognition service hands back, each item under one mutex so that calls may
 * come from any thread. Answers to load and response requests become plain CloudAnswer values,
 * carrying the tag the test chose and the id of the calling thread. Interruptions and observer
 * notices go into lists of their own. Only new answers and received-data notices signal a
 * condition variable, so waitFor and waitForReceived wake for those alone, each for at most a
 * minute. The accessors return copies.
 */
#include "tests/sdk/tracking/support/CloudRecognitionRecorders.h"

#include <iterator>
#include <sstream>
#include <utility>

namespace ovrix::universal_sdk::test {

namespace {

// Bounds each wait, so that a wait that runs out returns false instead of hanging the test.
constexpr std::chrono::seconds kCloudRecorderWait{60};

}  // namespace

// Only one level of underlying error is copied. A null error gives the default: code 0 and empty
// texts.
RecordedError RecordedError::of(const ovrix::sdk::Error* error) {
    RecordedError recorded;
    if (error == nullptr) {
        return recorded;
    }
    recorded.code = error->getCode();
    recorded.domain = error->getDomain();
    recorded.message = error->getMessage();
    if (const ovrix::sdk::Error* underlying = error->getUnderlyingError()) {
        recorded.hasUnderlying = true;
        recorded.underlyingCode = underlying->getCode();
        recorded.underlyingDomain = underlying->getDomain();
        recorded.underlyingMessage = underlying->getMessage();
    }
    return recorded;
}

ovrix::sdk::CloudRecognitionService::ResponseHandler CloudAnswers::responseHandler(const std::string& tag) {
    // Captures this, so the recorder must outlive every call the service makes to the handler. The
    // tag is copied, so the caller may pass a temporary.
    return [this, tag](std::unique_ptr<ovrix::sdk::CloudRecognitionServiceResponse> response,
                       std::unique_ptr<ovrix::sdk::Error> error) {
        CloudAnswer answer;
        answer.tag = tag;
        answer.thread = std::this_thread::get_id();
        // Response fields are filled only when a response came, but the error is recorded either
        // way, so one answer may carry both.
        if (response) {
            answer.hasResponse = true;
            answer.recognized = response->isRecognized();
            answer.name = response->getTargetInformations().getName();
            answer.rating = response->getTargetInformations().getRating();
            answer.physicalHeight = response->getTargetInformations().getPhysicalHeight();
            answer.metadata = response->getMetadata();
            answer.experience = response->getExperience();
        }
        answer.hasError = error != nullptr;
        // Converted while the handler still owns the error, which is destroyed when the handler
        // returns.
        answer.error = RecordedError::of(error.get());
        record(std::move(answer));
    };
}

ovrix::sdk::CloudRecognitionService::LoadCompletion CloudAnswers::loadCompletion(const std::string& tag) {
    return [this, tag](bool success, std::unique_ptr<ovrix::sdk::Error> error) {
        CloudAnswer answer;
        answer.tag = tag;
        answer.thread = std::this_thread::get_id();
        answer.success = success;
        answer.hasError = error != nullptr;
        answer.error = RecordedError::of(error.get());
        record(std::move(answer));
    };
}

ovrix::sdk::CloudRecognitionService::InterruptionHandler CloudAnswers::interruptionHandler() {
    return [this](std::chrono::milliseconds wait) {
        // Not signalled: waitFor counts answers only and does not wake for an interruption.
        std::lock_guard<std::mutex> lock(_mutex);
        _interruptions.push_back(wait);
    };
}

void CloudAnswers::record(CloudAnswer answer) {
    // Told under the lock: a waiter that then ends the test may destroy the recorder at once.
    std::lock_guard<std::mutex> lock(_mutex);
    _answers.push_back(std::move(answer));
    _changed.notify_all();
}

bool CloudAnswers::waitFor(size_t count) {
    std::unique_lock<std::mutex> lock(_mutex);
    // The predicate is checked before blocking, so answers that came before the call count too.
    // count is the total over all tags; for example, waitFor(2) after one load answer and one
    // recognize answer returns true at once.
    return _changed.wait_for(lock, kCloudRecorderWait, [&] { return _answers.size() >= count; });
}

std::vector<CloudAnswer> CloudAnswers::answers() const {
    std::lock_guard<std::mutex> lock(_mutex);
    // Returned as a copy taken under the lock, so the caller's list does not change as later
    // answers arrive.
    return _answers;
}

std::vector<std::chrono::milliseconds> CloudAnswers::interruptions() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _interruptions;
}

void RecordingCloudObserver::cloudRecognitionServiceInitialized(const CloudRecognitionServiceInternal&) {
    std::lock_guard<std::mutex> lock(_mutex);
    ++_initialized;
}

void RecordingCloudObserver::cloudRecognitionServiceReceivedTrackingData(CloudRecognitionServiceInternal& service,
                                                                         CloudRecognitionData& data) {
    Received received;
    received.name = data.getTargetName();
    received.physicalHeight = data.getPhysicalHeight();
    received.metaInformation = data.getMetaInformation();
    // The target collection is read to its end before the lock is taken, so a slow stream does not
    // hold the observer's mutex.
    std::istream& image = data.getCloudTargetCollection();
    received.image.assign(std::istreambuf_iterator<char>(image), std::istreambuf_iterator<char>());
    std::function<void(CloudRecognitionServiceInternal&)> action;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _received.push_back(std::move(received));
        // The action is copied under the lock and run after the lock is released, so it may call
        // the observer again, through received() or onReceived, without deadlocking on the
        // non-recursive mutex. Waiters are woken before the action runs.
        action = _onReceived;
        _changed.notify_all();
    }
    if (action) {
        action(service);
    }
}

void RecordingCloudObserver::cloudRecognitionServiceFailed(CloudRecognitionServiceInternal&, const std::string& message) {
    std::lock_guard<std::mutex> lock(_mutex);
    // Failures, like initialisation and destruction, are not signalled, so they can only be read
    // after some other wait.
    _failures.push_back(message);
}

void RecordingCloudObserver::cloudRecognitionServiceDestroyed() {
    std::lock_guard<std::mutex> lock(_mutex);
    ++_destroyed;
}

void RecordingCloudObserver::onReceived(std::function<void(CloudRecognitionServiceInternal&)> action) {
    std::lock_guard<std::mutex> lock(_mutex);
    // Takes effect from the next notice; a notice already running keeps the copy it took.
    _onReceived = std::move(action);
}

bool RecordingCloudObserver::waitForReceived(size_t count) {
    std::unique_lock<std::mutex> lock(_mutex);
    return _changed.wait_for(lock, kCloudRecorderWait, [&] { return _received.size() >= count; });
}

int RecordingCloudObserver::initialized() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _initialized;
}

std::vector<std::string> RecordingCloudObserver::failures() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _failures;
}

std::vector<RecordingCloudObserver::Received> RecordingCloudObserver::received() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _received;
}

int RecordingCloudObserver::destroyed() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _destroyed;
}

}  // namespace ovrix::universal_sdk::test
