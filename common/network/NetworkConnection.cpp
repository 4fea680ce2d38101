/*
 * Runs one request on the connection's own thread through NetworkOperation. Open stores the
 * handlers and starts the thread, execute performs the transfer and reports its result, and cancel
 * or close stops it. The cancel reason is written by the canceling thread and read by the worker,
 * so it sits behind its own lock. Execute always ends by telling the owner it has finished.
 */
#include "common/network/NetworkConnection.h"

#include <utility>

namespace ovrix::common_code {

NetworkConnection::NetworkConnection(std::shared_ptr<NetworkRequest> request,
                                     NetworkOperationCallbackInterface& owner)
    : NetworkOperation(owner),
      _request(request),
      _curlComponent(createCurlComponent(std::move(request))) {}

NetworkConnection::~NetworkConnection() {
    // The abort comes first, so a running transfer stops before the destructor waits for the
    // thread.
    abort();
    stopThreadOnDestruction();
}

bool NetworkConnection::open() {
    return false;
}

bool NetworkConnection::open(SuccessHandler onSuccess, ErrorHandler onError) {
    _onSuccess = std::move(onSuccess);
    _onError = std::move(onError);
    if (NetworkOperation::open()) {
        return true;
    }
    if (_onError) {
        _onError(NetworkError(NetworkErrorCode::OpenFailed, "Unable to open network operation", nullptr));
    }
    return false;
}

void NetworkConnection::cancel() {
    setCancelReason("Network connection intentionally canceled");
    NetworkOperation::cancel();
}

void NetworkConnection::close() {
    // _working is set only around the transfer, so a close after the transfer neither cancels it
    // nor replaces the reason.
    if (_working) {
        setCancelReason("Network connection closed while working");
        NetworkOperation::cancel();
    }
    NetworkOperation::close();
}

void NetworkConnection::execute() {
    _curlComponent.prepareExecution();
    _working = true;
    long responseCode = 0;
    const int result = _curlComponent.execute(&responseCode);
    _working = false;

    // An aborted transfer reports to no handler, and a canceled transfer that fails reports the
    // cancel reason instead of the generic text.
    if (!_aborted) {
        if (result != 0) {
            if (_onError) {
                auto cause = makeTransferError(result, _curlComponent.getErrorMessage(),
                                               _request ? _request->getURL() : std::string());
                const std::string reason = cancelReason();
                _onError(NetworkError(NetworkErrorCode::ExecutionFailed,
                                      reason.empty() ? "Error executing network connection" : reason,
                                      std::move(cause)));
            }
        } else if (!_canceled && _onSuccess) {
            auto body = ResponseBody::create(_headerFields, _body);
            _onSuccess(HTTPResponse(responseCode, _headerFields, std::move(body)));
        }
    }
    // This is reported even when the transfer was aborted or has no handlers, so that the owner
    // can dispose of the connection.
    _owner.networkOperationFinishedWork(this);
}

void NetworkConnection::setCancelReason(const char* reason) {
    std::lock_guard<std::mutex> lock(_cancelReasonLock);
    _cancelReason = reason;
}

std::string NetworkConnection::cancelReason() const {
    std::lock_guard<std::mutex> lock(_cancelReasonLock);
    return _cancelReason;
}

}  // namespace ovrix::common_code
