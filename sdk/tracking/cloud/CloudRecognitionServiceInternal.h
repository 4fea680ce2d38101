#pragma once

#include "common/camera/CameraFrameConverter.h"
#include "common/camera/ManagedCameraFrame.h"
#include "common/network/NetworkRequest.h"
#include "sdk/runtime/interfaces/CameraServiceObserver.h"
#include "sdk/runtime/services/ServiceManagerObserver.h"
#include "sdk/runtime/support/ObserverManager.h"
#include "sdk/tracking/cloud/CloudRecognitionProtocol.h"
#include "sdk/tracking/cloud/CloudRecognitionService.h"
#include "sdk/tracking/cloud/CloudRecognitionServiceConfiguration.h"
#include "sdk/tracking/cloud/CloudRecognitionServiceInternalObservable.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ovrix::common_code {
class NetworkError;
class NetworkSession;
struct HTTPResponse;
}  // namespace ovrix::common_code

namespace ovrix::universal_sdk {

class SDKInterface;

// The client of a cloud recognition server for one target collection. It initializes the
// collection on the server (load), sends camera frames for recognition, one per request
// (recognize) or one per interval (continuous mode), hands each answer to the app's response
// handler and, for a recognized target, downloads the target's image and hands it to its
// observers (the image trackers built on it).
//
// It takes its frames from the Camera service, which it registers when it is missing and which
// cannot be unregistered while it lives. Requests go out on its main network session; the
// continuous mode adds up to three pooled sessions, so at most four requests are in flight, and
// a successful reply on a pooled session pauses the whole pool (their replies are dropped).
//
// Threads: the app thread makes, drives and destroys it; camera frames arrive on the camera
// delivery thread, which encodes the frame and sends the request; the continuous mode's
// scheduled callback runs in the update tick and only asks for the next frame; every reply is
// handled on the thread of its session, which calls the load completion, the response handler
// and the observers. The app's handlers and the settings are copied under a lock held only for
// the copy. The observers are told under their list's recursive lock, so an observer may add or
// remove observers from inside a notice.
//
// Destruction first stops the continuous mode and lets no handler start any more; replies in
// flight are dropped by closing the sessions, and a handler already running on a session's
// thread is waited for. It may run inside the response handler or the load completion (the
// handler's session ends once it returns), but not inside an observer's notice, and not where
// a running handler waits for the destroying thread.
class CloudRecognitionServiceInternal : public ovrix::sdk::CloudRecognitionService,
                                        public ServiceManagerObserver,
                                        public CameraServiceObserver,
                                        public common_code::ObserverManager<CloudRecognitionServiceInternalObservable> {
public:
    using TargetConflictSolver = ovrix::sdk::CloudRecognitionServiceConfiguration::TargetConflictSolver;

    // `baseURL` as given (the tracker manager turns the configuration's URL into it); requests
    // to a base URL whose scheme is not https fail as network failures.
    CloudRecognitionServiceInternal(SDKInterface& sdk, const std::string& token, const std::string& groupId,
                                    const std::string& targetCollectionId, const std::string& baseURL,
                                    TargetConflictSolver targetConflictSolver);
    ~CloudRecognitionServiceInternal() override;
    CloudRecognitionServiceInternal(const CloudRecognitionServiceInternal&) = delete;
    CloudRecognitionServiceInternal& operator=(const CloudRecognitionServiceInternal&) = delete;

    const std::string& getToken() const override { return _token; }
    const std::string& getGroupId() const override { return _groupId; }
    const std::string& getTargetCollectionId() const override { return _targetCollectionId; }
    // Initialized, or a target image received since.
    bool isLoaded() const override;
    bool isInitialized() const override { return isLoaded(); }
    // 0 not loaded, 1 initialization sent (a failed one stays here), 2 initialized, 3 a target
    // image received.
    int getLoadState() const { return _loadState; }

    // Every call sends an initialization request. An empty group id fails at once, on the
    // calling thread.
    void load(LoadCompletion completion) override;
    // The next camera frame goes out; a second call before it replaces the handler.
    void recognize(ResponseHandler responseHandler) override;
    // A second start without a stop keeps the first interval.
    void startContinuousRecognitionWithInterval(std::chrono::milliseconds interval,
                                                InterruptionHandler interruptionHandler,
                                                ResponseHandler responseHandler) override;
    bool isContinuousRecognitionRunning() const override { return _continuousRecognitionRunning; }
    void stopContinuousRecognition() override;

    TargetConflictSolver getTargetConflictSolver() const { return _targetConflictSolver; }
    // A number no other service of this process has had, also after this one has gone: what
    // outlives the service (a dataset a module keeps for it) is keyed by it, never by the
    // service's address, which a later service may get.
    unsigned long getServiceId() const { return _serviceId; }

    // For requests made from now on: the certificate authorities to trust in place of the
    // platform's (a private server's own); peer and host are verified either way.
    void setTrustedCertificatesFile(std::string path);
    // For requests made from now on: the limit of a whole transfer and of a transfer that moves
    // no data (30 s and 10 s at first); running out of either is a network failure.
    void setRequestTimeLimits(std::chrono::seconds total, std::chrono::seconds stall);

    // ServiceManagerObserver: it observes the Camera service while that is registered, and
    // keeps it registered while it lives.
    void serviceIsInitialized(const ServiceIdentifier& identifier, Service& service) override;
    bool proceedServiceTermination(const ServiceIdentifier& identifier) override;
    void serviceIsUninitialized(const ServiceIdentifier& identifier, Service& service) override;

    // CameraServiceObserver: the frames of camera type 1 at the front of the delivery serve a
    // pending request, one frame at most.
    void newCameraFramesAvailable(std::vector<ovrix::sdk::ManagedCameraFrame>& frames) override;

    // Told, right before its destruction, that the SDK object it was made for has gone (its last
    // holder, an app or an image tracker, released it later): the destructor then leaves the
    // services and sessions of that SDK alone, which went with it, and only tells the observers.
    void sdkDestroyed() { _sdkDestroyed = true; }

protected:
    // Tells a late observer how the last initialization ended.
    void didAddObserver(CloudRecognitionServiceInternalObservable& observer) override;

private:
    // What the continuous mode's scheduled callback and a handler that outlives the service
    // (it ended the service from inside the app's handler) still touch.
    struct Flags {
        std::atomic<bool> recognitionRequested{false};
        std::atomic<bool> destroying{false};
    };

    enum LoadState : int { NotLoaded = 0, Loading = 1, Initialized = 2, TargetReceived = 3 };
    enum RecognitionMode : int { Single = 0, Continuous = 1 };

    // The request step for one frame: true when the frame was used.
    bool requestRecognition(ovrix::sdk::ManagedCameraFrame& frame);
    // The session for the next recognition; null when every one is busy.
    std::shared_ptr<common_code::NetworkSession> chooseSession();
    void loadOn(common_code::NetworkSession& session, std::shared_ptr<common_code::NetworkRequest> request,
                const std::string& target);
    // `target`: the entry a download request fetches the image of; empty for a recognition.
    void networkSessionSuccessHandler(common_code::NetworkSession* session, const common_code::HTTPResponse& response,
                                      const std::string& target);
    void networkSessionErrorHandler(const common_code::NetworkError& networkError);
    void finishLoad(const LoadCompletion& completion, bool success, std::unique_ptr<ovrix::sdk::Error> error);
    void deliverTarget(RecognitionReply& reply);
    void respond(std::unique_ptr<ovrix::sdk::CloudRecognitionServiceResponse> response,
                 std::unique_ptr<ovrix::sdk::Error> error);
    void pauseSessionPool();
    CloudRequestSettings requestSettings() const;

    SDKInterface& _sdk;
    const std::string _token;
    const std::string _groupId;
    const std::string _targetCollectionId;
    const std::string _baseURL;
    std::string _initializationURL;
    std::string _recognitionURL;
    std::shared_ptr<common_code::NetworkRequest::HeaderFields> _initializationHeaders;
    std::shared_ptr<common_code::NetworkRequest::HeaderFields> _recognitionHeaders;
    std::atomic<int> _loadState{NotLoaded};
    std::atomic<int> _recognitionMode{Single};
    const TargetConflictSolver _targetConflictSolver;
    // Opened by the constructor, closed by the destructor; never replaced.
    std::shared_ptr<common_code::NetworkSession> _mainSession;
    std::mutex _sessionMutex;
    // Guarded by _sessionMutex.
    std::vector<std::shared_ptr<common_code::NetworkSession>> _sessionPool;
    std::atomic<bool> _continuousRecognitionRunning{false};
    const std::shared_ptr<Flags> _flags = std::make_shared<Flags>();
    std::atomic<bool> _failed{false};
    std::atomic<bool> _initialized{false};
    std::atomic<bool> _cameraTerminationAllowed{false};
    // No other service of the process has had it: the continuous mode's callback is scheduled
    // under it and modules keep the service's datasets by it.
    const unsigned long _serviceId;
    // Set on the destroying thread only, before the destructor runs.
    bool _sdkDestroyed = false;

    mutable std::mutex _mutex;
    // Guarded by _mutex.
    std::string _errorMessage;
    ResponseHandler _responseHandler;
    InterruptionHandler _interruptionHandler;
    CloudRequestSettings _settings;

    // Guards the request step (the converter's buffers), which two camera producers may enter.
    std::mutex _requestMutex;
    common_code::CameraFrameConverter _converter;
};

}  // namespace ovrix::universal_sdk
