#pragma once

#include "common/network/CurlComponent.h"
#include "common/network/HTTPResponse.h"
#include "common/network/NetworkError.h"
#include "common/network/NetworkOperation.h"
#include "common/network/NetworkRequest.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>

namespace ovrix::common_code {

// A long-lived operation: requests loaded from any thread run one after another, in loading
// order, on the session's one thread, over one transfer handle kept for the session's whole
// life (so the connection to a server is reused). Handlers run on the session's thread.
class NetworkSession : public NetworkOperation {
public:
    using SuccessHandler = std::function<void(NetworkSession*, const HTTPResponse&)>;
    using ErrorHandler = std::function<void(const NetworkError&)>;

    class SessionItem {
    public:
        SessionItem(std::shared_ptr<NetworkRequest> request, SuccessHandler onSuccess, ErrorHandler onError);
        std::shared_ptr<NetworkRequest> getRequest() const { return _request; }
        SuccessHandler getSuccessHandler() const { return _onSuccess; }
        ErrorHandler getErrorHandler() const { return _onError; }

    private:
        std::shared_ptr<NetworkRequest> _request;
        SuccessHandler _onSuccess;
        ErrorHandler _onError;
    };

    explicit NetworkSession(NetworkOperationCallbackInterface& owner);
    // Closes the session when it is still open.
    ~NetworkSession() override;

    // Starts the session's thread; false when it could not be started.
    bool open() override;
    // Queues a request and returns at once; either handler may be empty. Also from inside the
    // session's own handlers (the request then runs in the next batch). On a session whose
    // thread could not be started, the error handler is called at once with OpenFailed.
    void load(std::shared_ptr<NetworkRequest> request, SuccessHandler onSuccess, ErrorHandler onError);
    // While paused, the running transfer stops and every request is dropped without a handler.
    void pause();
    void resume();
    bool isPaused() const { return _canceled; }
    // Stops the running transfer, ends the thread and waits for it. Requests loaded afterwards
    // never run. Not from inside the session's own handlers.
    void close() override;
    void execute() override;

private:
    void run(const SessionItem& item);

    CurlComponent _curlComponent;
    std::atomic<bool> _running{false};
    std::atomic<bool> _openFailed{false};
    bool _pending = false;  // guarded by _queueLock
    std::mutex _startLock;
    std::mutex _queueLock;
    std::condition_variable _queueSignal;
    std::list<SessionItem> _queue;  // guarded by _queueLock
};

}  // namespace ovrix::common_code
