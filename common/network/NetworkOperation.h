#pragma once

#include "common/network/CurlComponent.h"
#include "common/core/Error.h"
#include "common/network/NetworkOperationCallbackInterface.h"
#include "common/network/NetworkRequest.h"

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace ovrix::common_code {

// A unit of HTTP work that runs on a thread of its own and reports to its owner. Holds the
// thread, the working / canceled / aborted flags and the header fields and body bytes of the
// response being received (touched only by the operation's thread).
class NetworkOperation {
public:
    explicit NetworkOperation(NetworkOperationCallbackInterface& owner);
    virtual ~NetworkOperation();
    NetworkOperation(const NetworkOperation&) = delete;
    NetworkOperation& operator=(const NetworkOperation&) = delete;

    // Starts the thread, which runs execute(). False when the thread could not be started.
    // An operation is opened at most once.
    virtual bool open();
    // Both return at once; the thread notices them in the transfer's progress callback.
    virtual void cancel();
    virtual void abort();
    // Joins the thread, when one was started. From the operation's own thread it returns at
    // once (a thread cannot join itself).
    virtual void close();
    virtual void execute();

    // Whether the calling thread is the operation's own (its handlers run there).
    bool runsOnCallingThread() const;

    bool isWorking() const { return _working; }
    bool isCanceled() const { return _canceled; }
    bool isAborted() const { return _aborted; }

protected:
    // A transfer component that appends the body bytes and header fields to this operation's
    // and stops its transfer once the operation is canceled or aborted.
    CurlComponent createCurlComponent(std::shared_ptr<NetworkRequest> request);
    size_t appendBody(char* data, size_t size, size_t count);
    // Keeps the first value of a field that comes twice (in any spelling).
    size_t storeHeaderLine(char* data, size_t size, size_t count);
    void clearResponse();

    // The underlying error of a failed transfer: the library's result code and text, with the
    // user information of `url` kept out of the text.
    static std::unique_ptr<sdk::Error> makeTransferError(int resultCode, const std::string& message,
                                                         const std::string& url);

    // Joins the thread before a derived object goes, so execute() never runs on a destroyed
    // object. On the operation's own thread the thread is detached instead.
    void stopThreadOnDestruction();

    std::thread _thread;
    std::atomic<bool> _working{false};
    std::atomic<bool> _canceled{false};
    std::atomic<bool> _aborted{false};
    std::unordered_map<std::string, std::string> _headerFields;
    std::shared_ptr<std::vector<unsigned char>> _body;
    NetworkOperationCallbackInterface& _owner;

private:
    // Guards starting, joining and detaching the thread, which any thread may ask for.
    mutable std::mutex _threadLock;
};

}  // namespace ovrix::common_code
