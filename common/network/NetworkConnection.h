#pragma once

#include "common/network/CurlComponent.h"
#include "common/network/HTTPResponse.h"
#include "common/network/NetworkError.h"
#include "common/network/NetworkOperation.h"
#include "common/network/NetworkRequest.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace ovrix::common_code {

// Performs one request once on a thread of its own and calls exactly one of its two handlers
// there, or none when it was aborted (or canceled after its transfer had completed). Then it
// tells its owner that it has finished.
class NetworkConnection : public NetworkOperation {
public:
    using SuccessHandler = std::function<void(const HTTPResponse&)>;
    using ErrorHandler = std::function<void(const NetworkError&)>;

    NetworkConnection(std::shared_ptr<NetworkRequest> request, NetworkOperationCallbackInterface& owner);
    // Aborts a transfer that is still running and waits for the thread.
    ~NetworkConnection() override;

    // Without handlers there is nothing to report to: does nothing and returns false.
    bool open() override;
    // Stores the handlers and starts the thread. When the thread cannot be started, the error
    // handler is called at once, on the calling thread, with OpenFailed.
    bool open(SuccessHandler onSuccess, ErrorHandler onError);
    // The transfer stops and the error handler gets "Network connection intentionally canceled".
    void cancel() override;
    // While a transfer runs, stops it with "Network connection closed while working"; then
    // joins the thread. Not from inside the connection's own handlers.
    void close() override;
    void execute() override;

private:
    void setCancelReason(const char* reason);
    std::string cancelReason() const;

    std::shared_ptr<NetworkRequest> _request;
    CurlComponent _curlComponent;
    mutable std::mutex _cancelReasonLock;
    std::string _cancelReason;
    SuccessHandler _onSuccess;
    ErrorHandler _onError;
};

}  // namespace ovrix::common_code
