#include "common/network/NetworkManager.h"

#include <curl/curl.h>

#include <algorithm>
#include <utility>

namespace ovrix::common_code {

NetworkManager::NetworkManager() : _urlStorage(NetworkURLStorage::CLOUD_RECOGNITION_SERVER_REGION_URL_EUROPE) {
    curl_global_init(CURL_GLOBAL_ALL);
    _reaper = std::thread([this] { handleIncomingSignals(); });
}

NetworkManager::~NetworkManager() {
    {
        std::lock_guard<std::mutex> lock(_operationLock);
        for (auto& [key, operation] : _operations) {
            operation->cancel();
        }
    }
    // A session left open would keep a thread running on a session nobody stops.
    std::vector<std::shared_ptr<NetworkSession>> sessions;
    {
        std::lock_guard<std::mutex> lock(_sessionLock);
        sessions.swap(_sessions);
    }
    for (const auto& session : sessions) {
        session->close();
    }
    sessions.clear();
    {
        std::unique_lock<std::mutex> signal(_signalLock);
        _drainSignal.wait(signal, [this] {
            std::lock_guard<std::mutex> lock(_operationLock);
            return _operations.empty();
        });
        _running = false;
    }
    _workSignal.notify_all();
    _reaper.join();
}

std::weak_ptr<NetworkConnection> NetworkManager::performNetworkRequest(std::shared_ptr<NetworkRequest> request,
                                                                       NetworkConnection::SuccessHandler onSuccess,
                                                                       NetworkConnection::ErrorHandler onError) {
    auto connection = std::make_shared<NetworkConnection>(std::move(request), *this);
    {
        std::lock_guard<std::mutex> lock(_operationLock);
        _operations.emplace(connection.get(), connection);
    }
    if (!connection->open(std::move(onSuccess), std::move(onError))) {
        // Never started, so it never reports its end: forget it here.
        std::lock_guard<std::mutex> lock(_operationLock);
        _operations.erase(connection.get());
    }
    return connection;
}

std::shared_ptr<NetworkSession> NetworkManager::openNetworkSession() {
    auto session = std::make_shared<NetworkSession>(*this);
    {
        std::lock_guard<std::mutex> lock(_sessionLock);
        _sessions.push_back(session);
    }
    session->open();
    return session;
}

void NetworkManager::closeNetworkSession(std::shared_ptr<NetworkSession> session) {
    if (!session) {
        return;
    }
    // Not under the session lock: closing waits for the session's thread.
    session->close();
    {
        std::lock_guard<std::mutex> lock(_sessionLock);
        auto it = std::find(_sessions.begin(), _sessions.end(), session);
        if (it != _sessions.end()) {
            _sessions.erase(it);
        }
    }
    if (session->runsOnCallingThread()) {
        // The session's thread is still inside a handler: the reaper's close() joins it.
        {
            std::lock_guard<std::mutex> lock(_operationLock);
            _finished.push_back(std::move(session));
        }
        std::lock_guard<std::mutex> signal(_signalLock);
        _workSignal.notify_one();
    }
}

void NetworkManager::networkOperationFinishedWork(NetworkOperation* operation) {
    {
        std::lock_guard<std::mutex> lock(_operationLock);
        auto it = _operations.find(operation);
        if (it != _operations.end()) {
            _finished.push_back(it->second);
        }
    }
    // Notified under the signal lock, so a reaper between its look at the list and its wait
    // cannot miss it.
    std::lock_guard<std::mutex> signal(_signalLock);
    _workSignal.notify_one();
}

bool NetworkManager::hasFinishedOperations() {
    std::lock_guard<std::mutex> lock(_operationLock);
    return !_finished.empty();
}

void NetworkManager::handleIncomingSignals() {
    while (_running) {
        {
            std::unique_lock<std::mutex> signal(_signalLock);
            _workSignal.wait(signal, [this] { return hasFinishedOperations() || !_running; });
        }
        std::vector<std::shared_ptr<NetworkOperation>> finished;
        {
            std::lock_guard<std::mutex> lock(_operationLock);
            finished.swap(_finished);
            for (const auto& operation : finished) {
                _operations.erase(operation.get());
            }
        }
        // Joined and released outside the operation lock: a connection's thread has reported
        // its end already, so the join is short, and whatever its handlers hold goes here, on
        // the reaper, without blocking new requests.
        for (const auto& operation : finished) {
            operation->close();
        }
        finished.clear();
        std::lock_guard<std::mutex> signal(_signalLock);
        _drainSignal.notify_all();
    }
}

}  // namespace ovrix::common_code
