/*
 * Implements the cloud recognition client around one request flag, which recognize, the continuous
 * mode's scheduled callback or an unusable frame sets. The first wide-angle frame of a camera
 * delivery takes the flag, is encoded to JPEG and posted on a chosen session. Replies come back
 * through the handlers that loadOn installs to networkSessionSuccessHandler, which turns each
 * parsed reply into a response, a download request on the main session, or a target delivered to
 * the observers. load takes a separate path that ends in finishLoad and records the outcome for
 * observers added later. Every reply handler first checks the shared destroying flag, which the
 * destructor sets before anything else.
 */
#include "sdk/tracking/cloud/CloudRecognitionServiceInternal.h"

#include "common/camera/CameraType.h"
#include "common/camera/CloudRecognitionData.h"
#include "common/network/HTTPResponse.h"
#include "common/network/NetworkError.h"
#include "common/network/NetworkManager.h"
#include "common/network/NetworkSession.h"
#include "sdk/runtime/platform/OvrixPlatformComponent.h"
#include "sdk/runtime/platform/PlatformMetadataModule.h"
#include "sdk/runtime/sdk_object/SDKInterface.h"
#include "sdk/runtime/sdk_object/VersionNumber.h"
#include "sdk/runtime/services/CameraService.h"
#include "sdk/runtime/services/SchedulingService.h"
#include "sdk/runtime/services/ServiceIdentifier.h"
#include "sdk/runtime/services/ServiceManager.h"
#include "sdk/runtime/support/DeferredRelease.h"
#include "sdk/tracking/cloud/CloudRecognitionServiceResponseInternal.h"
#include "sdk/tracking/cloud/TargetInformationsInternal.h"

#include <sstream>
#include <utility>

namespace ovrix::universal_sdk {

using common_code::HTTPResponse;
using common_code::NetworkError;
using common_code::NetworkSession;
using ovrix::sdk::Error;

namespace {

// The most sessions the continuous mode adds to the main one.
constexpr size_t kCloudSessionPoolLimit = 3;
// What the interruption handler is told when every session is busy.
constexpr std::chrono::milliseconds kCloudInterruption{1000};

// Hands out 1, 2, 3 and so on across every service of the process; fetch_add returns the value
// before the increment, so services constructed at the same time still get different ids.
unsigned long nextCloudServiceId() {
    static std::atomic<unsigned long> next{1};
    return next.fetch_add(1);
}

// The OS and framework fields stay empty when the SDK has no platform component or that component
// has no metadata module; the SDK version is always included.
std::string cloudSDKDescription(SDKInterface& sdk) {
    std::string osName;
    std::string osVersion;
    std::string framework;
    if (ovrix::sdk::OvrixPlatformComponent* component = sdk.getPlatformComponent()) {
        if (ovrix::sdk::PlatformMetadataModule* metadata = component->getPlatformMetadataModule()) {
            osName = metadata->getOSName();
            osVersion = metadata->getOSVersion();
            framework = metadata->getDevelopmentFrameworkName();
        }
    }
    return createSDKDescription(osName, osVersion, framework, sdk.getVersion().toString());
}

}  // namespace

// Both URLs come from the same helper and differ only in its last argument. The header sets are
// built once here and shared by every request through shared pointers.
CloudRecognitionServiceInternal::CloudRecognitionServiceInternal(SDKInterface& sdk, const std::string& token,
                                                                 const std::string& groupId,
                                                                 const std::string& targetCollectionId,
                                                                 const std::string& baseURL,
                                                                 TargetConflictSolver targetConflictSolver)
    : _sdk(sdk),
      _token(token),
      _groupId(groupId),
      _targetCollectionId(targetCollectionId),
      _baseURL(baseURL),
      _initializationURL(
          createTargetCollectionInitializationURL(baseURL, groupId, targetCollectionId, "initialization")),
      _recognitionURL(createTargetCollectionInitializationURL(baseURL, groupId, targetCollectionId, "recognition")),
      _targetConflictSolver(std::move(targetConflictSolver)),
      _serviceId(nextCloudServiceId()) {
    // Computed once so that the initialization and recognition headers carry the same description.
    const std::string description = cloudSDKDescription(sdk);
    _initializationHeaders =
        std::make_shared<common_code::NetworkRequest::HeaderFields>(createInitializationHeaders(token, description));
    _recognitionHeaders =
        std::make_shared<common_code::NetworkRequest::HeaderFields>(createRecognitionHeaders(token, description));
    // The load, single recognitions, downloads and, while it is idle, continuous recognitions all
    // go out on this session.
    _mainSession = sdk.getNetworkManager().openNetworkSession();

    ServiceManager& services = sdk.getServiceManager();
    // The observer is added before the Camera is registered below, so that the notices handled in
    // serviceIsInitialized can reach this object.
    services.addObserver(*this);
    _loadState = NotLoaded;
    // Registers the Camera only when it is missing; the destructor unregisters it whenever it is
    // still registered at that point.
    if (!services.isServiceRegistered(ServiceIdentifier::Camera)) {
        services.registerService(ServiceIdentifier::Camera);
    }
}

CloudRecognitionServiceInternal::~CloudRecognitionServiceInternal() {
    // Set first so that any reply or load handler which starts from now on returns without
    // touching the service.
    _flags->destroying = true;
    if (_sdkDestroyed) {
        // The SDK's network manager closed the sessions and waited for their handlers when it went.
        iterateObservers(
            [](CloudRecognitionServiceInternalObservable* observer) { observer->cloudRecognitionServiceDestroyed(); });
        return;
    }
    ServiceManager& services = _sdk.getServiceManager();
    // The scheduled callback only touches the shared flags, but a tick must not keep asking.
    services.performOnService<SchedulingService>(
        ServiceIdentifier::Scheduling,
        [this](SchedulingService& scheduling) { scheduling.removeCallback(_serviceId); });
    // Also from a stopped camera: it keeps its observers and would call this one when it runs
    // again. The removal returns once no delivery runs in this object; it waits without the
    // service manager's lock, which a delivery may take (the interruption handler may call
    // back). The camera cannot go meanwhile: this object still refuses its termination.
    if (auto* camera = dynamic_cast<CameraService*>(services.getServiceForName(ServiceIdentifier::Camera))) {
        camera->removeObserver(static_cast<CameraServiceObserver&>(*this));
    }
    // Only from here on does proceedServiceTermination let the Camera go, so the unregistration
    // below can succeed.
    _cameraTerminationAllowed = true;
    if (services.isServiceRegistered(ServiceIdentifier::Camera)) {
        services.unregisterService(ServiceIdentifier::Camera);
    }
    services.removeObserver(*this);

    // The pool is moved out under its lock and closed without holding it, because closing waits
    // for running handlers, and pauseSessionPool takes _sessionMutex from inside them.
    std::vector<std::shared_ptr<NetworkSession>> pool;
    {
        std::lock_guard<std::mutex> lock(_sessionMutex);
        pool.swap(_sessionPool);
    }
    common_code::NetworkManager& network = _sdk.getNetworkManager();
    for (const auto& session : pool) {
        network.closeNetworkSession(session);
    }
    network.closeNetworkSession(_mainSession);

    // Observers are told last, once no reply can reach them any more.
    iterateObservers(
        [](CloudRecognitionServiceInternalObservable* observer) { observer->cloudRecognitionServiceDestroyed(); });
}

bool CloudRecognitionServiceInternal::isLoaded() const {
    // Read once so that both comparisons see the same state.
    const int state = _loadState;
    return state == Initialized || state == TargetReceived;
}

void CloudRecognitionServiceInternal::load(LoadCompletion completion) {
    if (_groupId.empty()) {
        if (completion) {
            completion(false, createMissingGroupIdError());
        }
        return;
    }
    // The settings are copied now, so later calls to the setters do not change this request.
    auto request = createInitializationRequest(_initializationURL, _initializationHeaders, requestSettings());
    // Moves to Loading before sending; only finishLoad's success branch moves the state on, so a
    // failed load leaves it at Loading.
    _loadState = Loading;
    _mainSession->load(
        std::move(request),
        [this, completion](NetworkSession*, const HTTPResponse& response) {
            // Same deferral as in loadOn: anything released inside the completion is released once
            // this handler is over.
            const DeferredRelease::Scope scope(DeferredRelease::Scope::Thread::Worker);
            const InitializationReply reply = readInitializationReply(response, _targetCollectionId, _token);
            // The reply's message becomes the error only when the reply is not a success; a
            // success passes a null error.
            finishLoad(completion, reply.success, reply.success ? nullptr : createInitializationError(reply.message));
        },
        [this, completion](const NetworkError& networkError) {
            const DeferredRelease::Scope scope(DeferredRelease::Scope::Thread::Worker);
            finishLoad(completion, false, createInitializationNetworkError(networkError));
        });
}

void CloudRecognitionServiceInternal::finishLoad(const LoadCompletion& completion, bool success,
                                                 std::unique_ptr<Error> error) {
    // Once destruction has begun, the state is left alone and the completion is not called.
    if (_flags->destroying) {
        return;
    }
    // A failed load followed by a successful one leaves both _failed and _initialized true;
    // didAddObserver checks _initialized first, so the success is what late observers hear.
    if (success) {
        _initialized = true;
        _loadState = Initialized;
    } else {
        {
            // The message is stored under _mutex because didAddObserver may read it from another
            // thread.
            std::lock_guard<std::mutex> lock(_mutex);
            _errorMessage = error->getMessage();
        }
        _failed = true;
    }
    if (completion) {
        completion(success, std::move(error));
    }
}

// An observer added while nothing has finished yet (no load, or a load still running) is told
// nothing here.
void CloudRecognitionServiceInternal::didAddObserver(CloudRecognitionServiceInternalObservable& observer) {
    if (_initialized) {
        observer.cloudRecognitionServiceInitialized(*this);
    } else if (_failed) {
        std::string message;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            message = _errorMessage;
        }
        observer.cloudRecognitionServiceFailed(*this, message);
    }
}

void CloudRecognitionServiceInternal::recognize(ResponseHandler responseHandler) {
    if (_groupId.empty()) {
        if (responseHandler) {
            responseHandler(nullptr, createMissingGroupIdError());
        }
        return;
    }
    {
        // Stored under _mutex because respond copies it from a session's thread; a handler that is
        // already running keeps the copy it took.
        std::lock_guard<std::mutex> lock(_mutex);
        _responseHandler = std::move(responseHandler);
    }
    // Also during a running continuous mode: the mode turns back to Single, so later continuous
    // requests use only the main session.
    _recognitionMode = Single;
    // Only raises the flag; the request itself is built on the camera thread from the next
    // wide-angle frame.
    _flags->recognitionRequested = true;
}

void CloudRecognitionServiceInternal::startContinuousRecognitionWithInterval(std::chrono::milliseconds interval,
                                                                             InterruptionHandler interruptionHandler,
                                                                             ResponseHandler responseHandler) {
    if (_groupId.empty()) {
        if (responseHandler) {
            responseHandler(nullptr, createMissingGroupIdError());
        }
        return;
    }
    // Set before the handlers are stored and the callback is scheduled, so
    // isContinuousRecognitionRunning reports true from this point.
    _continuousRecognitionRunning = true;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _interruptionHandler = std::move(interruptionHandler);
        _responseHandler = std::move(responseHandler);
    }
    _recognitionMode = Continuous;
    // Raised at once, so the first frame goes out without waiting for the first interval.
    _flags->recognitionRequested = true;
    _sdk.getServiceManager().performOnService<SchedulingService>(
        ServiceIdentifier::Scheduling, [this, interval](SchedulingService& scheduling) {
            // The callback captures only the shared flags, not this, so a tick that fires after
            // the service has gone touches only memory it still owns.
            scheduling.scheduleCallback(
                _serviceId, [flags = _flags] { flags->recognitionRequested = true; }, interval);
        });
}

void CloudRecognitionServiceInternal::stopContinuousRecognition() {
    // Clearing the flag also drops a request that no frame has taken yet, including one made by
    // recognize; the mode itself stays Continuous.
    _continuousRecognitionRunning = false;
    _flags->recognitionRequested = false;
    _sdk.getServiceManager().performOnService<SchedulingService>(
        ServiceIdentifier::Scheduling,
        [this](SchedulingService& scheduling) { scheduling.removeCallback(_serviceId); });
}

// Copied into each request by requestSettings, so only requests built after this call use the new
// file.
void CloudRecognitionServiceInternal::setTrustedCertificatesFile(std::string path) {
    std::lock_guard<std::mutex> lock(_mutex);
    _settings.trustedCertificatesFile = std::move(path);
}

// Like the certificates file, the new limits apply only to requests built after this call.
void CloudRecognitionServiceInternal::setRequestTimeLimits(std::chrono::seconds total, std::chrono::seconds stall) {
    std::lock_guard<std::mutex> lock(_mutex);
    _settings.totalLimit = total;
    _settings.stallLimit = stall;
}

// Returns a copy so that _mutex is held only while copying.
CloudRequestSettings CloudRecognitionServiceInternal::requestSettings() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _settings;
}

void CloudRecognitionServiceInternal::serviceIsInitialized(const ServiceIdentifier& identifier, Service& service) {
    if (identifier == ServiceIdentifier::Camera) {
        if (auto* camera = dynamic_cast<CameraService*>(&service)) {
            // The Camera is observed only once its service is initialized; serviceIsUninitialized
            // and the destructor remove the observer again.
            camera->addObserver(static_cast<CameraServiceObserver&>(*this));
        }
    }
}

bool CloudRecognitionServiceInternal::proceedServiceTermination(const ServiceIdentifier& identifier) {
    // Refuses the Camera's termination until the destructor sets the flag; any other service may
    // terminate at any time.
    return identifier == ServiceIdentifier::Camera ? _cameraTerminationAllowed.load() : true;
}

void CloudRecognitionServiceInternal::serviceIsUninitialized(const ServiceIdentifier& identifier, Service& service) {
    if (identifier == ServiceIdentifier::Camera) {
        if (auto* camera = dynamic_cast<CameraService*>(&service)) {
            camera->removeObserver(static_cast<CameraServiceObserver&>(*this));
        }
    }
}

// Stops at the first frame that is not wide-angle or that is used. Example: for frames [WideAngle,
// Depth, WideAngle] with no request pending, the first frame returns false, the Depth frame ends
// the loop, and the third frame is never looked at.
void CloudRecognitionServiceInternal::newCameraFramesAvailable(std::vector<ovrix::sdk::ManagedCameraFrame>& frames) {
    for (ovrix::sdk::ManagedCameraFrame& frame : frames) {
        if (frame.getCameraType() != ovrix::sdk::CameraType::WideAngle || requestRecognition(frame)) {
            return;
        }
    }
}

bool CloudRecognitionServiceInternal::requestRecognition(ovrix::sdk::ManagedCameraFrame& frame) {
    // The exchange takes the request atomically, so when two camera producers arrive at once only
    // one of them claims it.
    if (!_flags->recognitionRequested.exchange(false)) {
        return false;
    }
    // Held through encoding and sending because the converter's buffers are shared between
    // producers.
    std::unique_lock<std::mutex> lock(_requestMutex);
    const int height = cloudRecognitionImageHeight(frame.getColorMetadata().getPixelSize());
    long length = 0;
    const uint8_t* jpeg = nullptr;
    // A height of 0 or less skips encoding, so the frame counts as unusable below.
    if (height > 0) {
        frame.addRequestor();
        jpeg = _converter.convertToJPEGData(frame, length, height, kCloudRecognitionImageWidth);
    }
    if (jpeg == nullptr || length <= 0) {
        // A frame that cannot be encoded (no area, no pixel data) leaves the request to the
        // next frame.
        _flags->recognitionRequested = true;
        return false;
    }
    auto request = createRecognitionRequest(_recognitionURL, _recognitionHeaders,
                                            std::vector<unsigned char>(jpeg, jpeg + length), requestSettings());
    const std::shared_ptr<NetworkSession> session = chooseSession();
    if (session) {
        loadOn(*session, std::move(request), std::string());
        return true;
    }
    // No free session: the frame counts as used and the request is not raised again, so in
    // continuous mode the next scheduled tick asks for another frame.
    InterruptionHandler interruption;
    {
        std::lock_guard<std::mutex> handlers(_mutex);
        interruption = _interruptionHandler;
    }
    // Last: the handler may end the service.
    lock.unlock();
    if (interruption) {
        interruption(kCloudInterruption);
    }
    return true;
}

std::shared_ptr<NetworkSession> CloudRecognitionServiceInternal::chooseSession() {
    // Example: in continuous mode with the main session busy and two pooled sessions busy, a third
    // session is opened; with three pooled sessions busy, the result is null and the interruption
    // handler runs.
    if (_recognitionMode == Single || !_mainSession->isWorking()) {
        return _mainSession;
    }
    {
        std::lock_guard<std::mutex> lock(_sessionMutex);
        for (const auto& pooled : _sessionPool) {
            if (!pooled->isWorking()) {
                // Resumed before it takes the request, because a successful pooled reply pauses
                // the whole pool.
                pooled->resume();
                return pooled;
            }
        }
        if (_sessionPool.size() >= kCloudSessionPoolLimit) {
            return nullptr;
        }
    }
    // Opened without the pool's lock, which a session's handlers take on its thread. Only the
    // request step (one at a time) adds sessions, so the pool cannot have grown meanwhile.
    std::shared_ptr<NetworkSession> session = _sdk.getNetworkManager().openNetworkSession();
    std::lock_guard<std::mutex> lock(_sessionMutex);
    _sessionPool.push_back(session);
    return session;
}

void CloudRecognitionServiceInternal::loadOn(NetworkSession& session,
                                             std::shared_ptr<common_code::NetworkRequest> request,
                                             const std::string& target) {
    session.load(
        std::move(request),
        [this, target](NetworkSession* from, const HTTPResponse& response) {
            // What the app and the observers release from inside the answer goes once it is
            // over: this service too, when an image tracker released there held it last. The
            // SDK object goes on a thread of its own, for it joins this session's thread.
            const DeferredRelease::Scope scope(DeferredRelease::Scope::Thread::Worker);
            networkSessionSuccessHandler(from, response, target);
        },
        [this](const NetworkError& networkError) {
            const DeferredRelease::Scope scope(DeferredRelease::Scope::Thread::Worker);
            networkSessionErrorHandler(networkError);
        });
}

void CloudRecognitionServiceInternal::networkSessionSuccessHandler(NetworkSession* session,
                                                                   const HTTPResponse& response,
                                                                   const std::string& target) {
    if (_flags->destroying) {
        return;
    }
    // Only a status 200 reply from a pooled session pauses the pool; replies on the main session
    // never do.
    if (response.statusCode == 200 && session != _mainSession.get()) {
        pauseSessionPool();
    }
    RecognitionReply reply = readRecognitionReply(response, target, _token);
    switch (reply.kind) {
        case RecognitionReply::Kind::Failure:
            respond(nullptr, std::move(reply.error));
            break;
        case RecognitionReply::Kind::NotRecognized:
            respond(std::make_unique<CloudRecognitionServiceResponseInternal>(
                        false, TargetInformationsInternal(std::string(), 0, 0), std::string(), std::string()),
                    nullptr);
            break;
        // The download always goes on the main session, even after a recognition that came back on
        // a pooled one. It carries reply.target so that its reply is read as the image of that
        // entry.
        case RecognitionReply::Kind::Download:
            loadOn(*_mainSession,
                   createDownloadRequest(reply.downloadURL, _baseURL, _recognitionHeaders, requestSettings()),
                   reply.target);
            break;
        case RecognitionReply::Kind::TargetImage:
            deliverTarget(reply);
            break;
    }
}

void CloudRecognitionServiceInternal::networkSessionErrorHandler(const NetworkError& networkError) {
    // After destruction has begun, network errors are not passed to the response handler.
    if (_flags->destroying) {
        return;
    }
    respond(nullptr, createRecognitionNetworkError(networkError));
}

void CloudRecognitionServiceInternal::deliverTarget(RecognitionReply& reply) {
    // Set before the handler runs, so isLoaded is already true inside it.
    _loadState = TargetReceived;
    // Kept here: the response handler may end the service.
    const std::shared_ptr<Flags> flags = _flags;
    respond(std::make_unique<CloudRecognitionServiceResponseInternal>(
                true, TargetInformationsInternal(reply.name, reply.rating, reply.physicalHeight), reply.metadata,
                reply.experience),
            nullptr);
    // Checked through the local copy: if the handler ended the service, this object is gone and
    // only the copied flags may still be read.
    if (flags->destroying) {
        return;
    }
    // The image bytes are copied into a stream from which CloudRecognitionData reads.
    std::stringstream image(*reply.image);
    CloudRecognitionData data(image, reply.name, reply.physicalHeight, reply.target);
    // The observers receive the same data object one after another, and only for the duration of
    // each call.
    iterateObservers([this, &data](CloudRecognitionServiceInternalObservable* observer) {
        observer->cloudRecognitionServiceReceivedTrackingData(*this, data);
    });
}

void CloudRecognitionServiceInternal::respond(std::unique_ptr<ovrix::sdk::CloudRecognitionServiceResponse> response,
                                              std::unique_ptr<Error> error) {
    // Copied under _mutex and called without it, so the handler may call recognize or the
    // continuous start and stop, which take _mutex themselves. When no handler is set, the
    // response and error are dropped.
    ResponseHandler handler;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        handler = _responseHandler;
    }
    if (handler) {
        handler(std::move(response), std::move(error));
    }
}

// Runs on a session's thread while holding _sessionMutex. This is why the destructor closes
// sessions and chooseSession opens them only after releasing that lock.
void CloudRecognitionServiceInternal::pauseSessionPool() {
    std::lock_guard<std::mutex> lock(_sessionMutex);
    for (const auto& pooled : _sessionPool) {
        pooled->pause();
    }
}

}  // namespace ovrix::universal_sdk
