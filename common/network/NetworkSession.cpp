/*
 * Runs queued requests on one worker thread. load() appends items under _queueLock and wakes the
 * thread. execute() takes the whole queue as one batch and runs each item through one
 * CurlComponent that is re-pointed for each request. The canceled flag also serves as the pause
 * flag and is checked both before and after each transfer. close() clears the running flag, wakes
 * the thread and joins it.
 */
#include "common/network/NetworkSession.h"

#include <utility>
#include <vector>

namespace ovrix::common_code {

NetworkSession::SessionItem::SessionItem(std::shared_ptr<NetworkRequest> request, SuccessHandler onSuccess,
                                         ErrorHandler onError)
    : _request(std::move(request)), _onSuccess(std::move(onSuccess)), _onError(std::move(onError)) {}

NetworkSession::NetworkSession(NetworkOperationCallbackInterface& owner)
    : NetworkOperation(owner),
      _curlComponent(createCurlComponent(nullptr)) {}

NetworkSession::~NetworkSession() {
    // close() joins the thread first, so execute() has stopped before the members go.
    // stopThreadOnDestruction then handles destruction on the session's own thread by detaching.
    close();
    stopThreadOnDestruction();
}

bool NetworkSession::open() {
    std::lock_guard<std::mutex> lock(_startLock);
    const bool started = NetworkOperation::open();
    _running = started;
    // load() tests this so it can report OpenFailed at once instead of queueing items no thread
    // will ever take.
    _openFailed = !started;
    return started;
}

void NetworkSession::load(std::shared_ptr<NetworkRequest> request, SuccessHandler onSuccess, ErrorHandler onError) {
    if (_openFailed) {
        if (onError) {
            onError(NetworkError(NetworkErrorCode::OpenFailed, "Unable to open network operation", nullptr));
        }
        return;
    }
    {
        std::lock_guard<std::mutex> lock(_queueLock);
        _queue.emplace_back(std::move(request), std::move(onSuccess), std::move(onError));
        // _pending is the wait predicate, so a notify sent before the thread starts waiting is not
        // lost.
        _pending = true;
    }
    _queueSignal.notify_all();
}

void NetworkSession::pause() {
    _canceled = true;
}

void NetworkSession::resume() {
    _canceled = false;
}

void NetworkSession::close() {
    if (_working) {
        // Only a batch in progress gets canceled. The flag stops its current transfer, and run()
        // then drops the rest of that batch.
        _canceled = true;
    }
    {
        std::lock_guard<std::mutex> lock(_queueLock);
        _running = false;
        // _pending is set even with an empty queue, so the thread wakes, finishes its pass and
        // sees _running false.
        _pending = true;
    }
    _queueSignal.notify_all();
    NetworkOperation::close();
}

void NetworkSession::execute() {
    // Held for the thread's whole life; taking it first makes the thread wait until open()
    // has stored the running flag.
    std::lock_guard<std::mutex> start(_startLock);
    while (_running) {
        std::vector<SessionItem> batch;
        {
            std::unique_lock<std::mutex> lock(_queueLock);
            _queueSignal.wait(lock, [this] { return _pending; });
            // The batch is copied and the queue cleared under the lock. A load() from inside a
            // handler therefore lands in the fresh queue for the next pass.
            batch.assign(_queue.begin(), _queue.end());
            _queue.clear();
            _pending = false;
        }
        _working = true;
        for (const SessionItem& item : batch) {
            run(item);
        }
        // _working is false between batches, so close() on an idle session leaves the canceled
        // flag alone.
        _working = false;
    }
}

void NetworkSession::run(const SessionItem& item) {
    // A paused or aborted session drops the request without sending it.
    if (!_canceled && !_aborted) {
        const std::shared_ptr<NetworkRequest> request = item.getRequest();
        _curlComponent.setRequest(request);
        _curlComponent.prepareExecution();
        long responseCode = 0;
        const int result = _curlComponent.execute(&responseCode);
        // A pause or abort that arrives during the transfer suppresses both handlers, even when
        // the transfer completed.
        if (!_canceled && !_aborted) {
            if (result != 0) {
                if (const ErrorHandler onError = item.getErrorHandler()) {
                    auto cause = makeTransferError(result, _curlComponent.getErrorMessage(),
                                                   request ? request->getURL() : std::string());
                    onError(NetworkError(NetworkErrorCode::ExecutionFailed, "Error executing network session request",
                                         std::move(cause)));
                }
            } else if (const SuccessHandler onSuccess = item.getSuccessHandler()) {
                // The response uses the header fields and body bytes that the callbacks gathered
                // during this transfer.
                HTTPResponse response(responseCode, _headerFields, ResponseBody::create(_headerFields, _body));
                response.duration = _curlComponent.getExecutionDurationInformation().getTotalDuration();
                onSuccess(this, response);
            }
        }
    }
    // Reset and clearing run for every item, dropped or not, so nothing of one request carries
    // over into the next.
    _curlComponent.reset(false);
    _curlComponent.setRequest(nullptr);
    clearResponse();
}

}  // namespace ovrix::common_code
