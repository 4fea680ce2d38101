#pragma once

#include "common/network/HTTPResponse.h"
#include "common/network/NetworkConnection.h"
#include "common/network/NetworkError.h"
#include "common/network/NetworkOperationCallbackInterface.h"
#include "common/network/NetworkRequest.h"
#include "common/network/NetworkSession.h"
#include "common/network/NetworkURLStorage.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace ovrix::common_code {

// Owner and entry point of the HTTP client. Single requests run as connections on threads of
// their own; the manager owns each connection until its reaper thread has joined it. Sessions
// run queued requests on one thread each.
//
// Locks: the signal lock before the operation lock when both are held. The operation lock
// guards the operations map and the finished list only; the session lock the session list
// only. Sessions are opened and closed from any thread.
class NetworkManager : public NetworkOperationCallbackInterface {
public:
    // Initialises libcurl globally and starts the reaper.
    NetworkManager();
    // Cancels every connection and waits until all are disposed of (their error handlers run
    // meanwhile, on their threads), closes the sessions still open, and stops the reaper.
    ~NetworkManager() override;
    NetworkManager(const NetworkManager&) = delete;
    NetworkManager& operator=(const NetworkManager&) = delete;

    // Starts the request on a connection of its own and returns at once. Exactly one handler
    // runs later on the connection's thread, or none when the connection is aborted (or
    // canceled after its transfer completed). When the thread cannot be started, the error
    // handler runs before this returns. The reference expires once the connection is disposed
    // of and nobody else holds it.
    std::weak_ptr<NetworkConnection> performNetworkRequest(std::shared_ptr<NetworkRequest> request,
                                                           NetworkConnection::SuccessHandler onSuccess,
                                                           NetworkConnection::ErrorHandler onError);

    std::shared_ptr<NetworkSession> openNetworkSession();
    // Closes the session (waiting for its thread) and forgets it. From inside one of the
    // session's own handlers its thread cannot be waited for: the session stops, and the reaper
    // joins and releases it once the handler has returned, so the handler's owner may go
    // meanwhile without taking the running session with it.
    void closeNetworkSession(std::shared_ptr<NetworkSession> session);

    void networkOperationFinishedWork(NetworkOperation* operation) override;

    // The reaper thread's body.
    void handleIncomingSignals();

    // The cloud recognition server's base URL; the Europe region endpoint at first.
    NetworkURLStorage& getURLStorage() { return _urlStorage; }

private:
    bool hasFinishedOperations();

    std::atomic<bool> _running{true};
    std::mutex _operationLock;
    std::unordered_map<NetworkOperation*, std::shared_ptr<NetworkOperation>> _operations;
    std::vector<std::shared_ptr<NetworkOperation>> _finished;
    std::mutex _sessionLock;
    std::vector<std::shared_ptr<NetworkSession>> _sessions;  // guarded by _sessionLock
    std::mutex _signalLock;
    std::condition_variable _workSignal;
    std::thread _reaper;
    std::condition_variable _drainSignal;
    NetworkURLStorage _urlStorage;
};

}  // namespace ovrix::common_code
