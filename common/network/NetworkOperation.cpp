/*
 * Runs a derived operation's execute() on one worker thread that open() starts. A mutex guards
 * every start, join, detach and own-thread check. The transfer component from createCurlComponent
 * sends the library's body and header callbacks into the shared response buffers, and it stops the
 * transfer once the cancel or abort flag is set. Derived classes read those buffers after each
 * transfer and empty them with clearResponse before the next one.
 */
#include "common/network/NetworkOperation.h"

#include "common/network/HeaderField.h"
#include "common/network/HeaderLineParser.h"
#include "common/network/NetworkError.h"
#include "common/network/UrlUserInfo.h"

#include <system_error>
#include <utility>

namespace ovrix::common_code {

NetworkOperation::NetworkOperation(NetworkOperationCallbackInterface& owner)
    : _body(std::make_shared<std::vector<unsigned char>>()), _owner(owner) {}

NetworkOperation::~NetworkOperation() {
    // A derived destructor that already joined leaves nothing joinable, so this call then returns
    // at once.
    stopThreadOnDestruction();
}

bool NetworkOperation::open() {
    std::lock_guard<std::mutex> lock(_threadLock);
    // A joinable thread means open() already succeeded, so a second call fails. Assigning over a
    // live std::thread would terminate the program.
    if (_thread.joinable()) {
        return false;
    }
    try {
        _thread = std::thread([this] { execute(); });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void NetworkOperation::cancel() {
    _canceled = true;
}

void NetworkOperation::abort() {
    _aborted = true;
}

void NetworkOperation::close() {
    std::lock_guard<std::mutex> lock(_threadLock);
    // On the operation's own thread, for example inside a handler, a join would try to join the
    // thread to itself, so the thread is left to finish.
    if (_thread.joinable() && _thread.get_id() != std::this_thread::get_id()) {
        _thread.join();
    }
}

void NetworkOperation::execute() {}

bool NetworkOperation::runsOnCallingThread() const {
    std::lock_guard<std::mutex> lock(_threadLock);
    return _thread.joinable() && _thread.get_id() == std::this_thread::get_id();
}

void NetworkOperation::stopThreadOnDestruction() {
    std::lock_guard<std::mutex> lock(_threadLock);
    if (!_thread.joinable()) {
        return;
    }
    if (_thread.get_id() == std::this_thread::get_id()) {
        // Detached, the thread runs to its end on its own, because it cannot wait for itself.
        _thread.detach();
    } else {
        _thread.join();
    }
}

CurlComponent NetworkOperation::createCurlComponent(std::shared_ptr<NetworkRequest> request) {
    // A non-zero return from the progress lambda asks the component to stop, so cancel() and
    // abort() take effect at the next progress report.
    return CurlComponent(
        std::move(request), [this](char* data, size_t size, size_t count) { return appendBody(data, size, count); },
        [this](char* data, size_t size, size_t count) { return storeHeaderLine(data, size, count); },
        [this](double, double, double, double) { return _canceled || _aborted ? 1 : 0; });
}

size_t NetworkOperation::appendBody(char* data, size_t size, size_t count) {
    // The whole chunk is appended and reported as consumed. For example, size 1 and count 512
    // append 512 bytes and return 512.
    const size_t length = size * count;
    _body->insert(_body->end(), data, data + length);
    return length;
}

size_t NetworkOperation::storeHeaderLine(char* data, size_t size, size_t count) {
    const size_t length = size * count;
    // Lines past the cap are dropped but still reported as consumed, so the transfer goes on
    // without them.
    if (_headerFields.size() >= HeaderField::kMaxFieldsPerBlock) {
        return length;
    }
    auto field = HeaderLineParser::parseLine(data, length);
    // Because the name is matched in any spelling, a later "content-type" after "Content-Type" is
    // ignored and the first value is kept.
    if (HeaderField(field.first).findIn(_headerFields) == _headerFields.end()) {
        _headerFields.emplace(std::move(field.first), std::move(field.second));
    }
    return length;
}

void NetworkOperation::clearResponse() {
    // The buffers are emptied in place, so the same body buffer object serves the next transfer.
    _headerFields.clear();
    _body->clear();
}

std::unique_ptr<sdk::Error> NetworkOperation::makeTransferError(int resultCode, const std::string& message,
                                                                const std::string& url) {
    return std::make_unique<sdk::Error>(resultCode, NetworkError::kImplementationDomain,
                                        redactUrlUserInfo(message, url));
}

}  // namespace ovrix::common_code
