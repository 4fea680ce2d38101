/*
 * Keeps a Request's bookkeeping: the requestors joined to one URL with their combined flags, the
 * libcurl write callbacks that append the body to the shared data buffer and the header lines to
 * the header, and the bounded error text. The callbacks answer 0 instead of throwing, so an
 * allocation failure ends the transfer rather than unwinding through libcurl.
 */
#include "sdk/runtime/resources/Request.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace ovrix::universal_sdk {

namespace {

// size x count, or 0 when the product does not fit (libcurl then fails the transfer).
size_t byteCount(size_t size, size_t count) {
    size_t bytes = 0;
    // The builtin answers true on overflow; the wrapped product it leaves in bytes is then
    // discarded.
    return __builtin_mul_overflow(size, count, &bytes) ? 0 : bytes;
}

}  // namespace

Request::Request(std::string url, void const* requestor, ResourceManagerCallbackInterface& callback,
                 std::bitset<4> flags)
    : flags(flags), url(std::move(url)), data(std::make_shared<std::vector<unsigned char>>()) {
    requestors.push_back({requestor, &callback, flags});
}

Request::~Request() = default;

void Request::addRequestor(void const* requestor, ResourceManagerCallbackInterface& callback, std::bitset<4> flags) {
    requestors.push_back({requestor, &callback, flags});
    // Flags only grow: a Memory (2) request joined by a File (4) requestor carries 6, and still
    // does after that requestor leaves.
    this->flags |= flags;
}

bool Request::removeRequestor(void const* requestor, ResourceManagerCallbackInterface const& callback) {
    const size_t before = requestors.size();
    requestors.remove_if([&](const RequestorEntry& entry) {
        return entry.requestor == requestor && entry.callback == &callback;
    });
    return requestors.size() != before;
}

size_t Request::writeData(char* bytes, size_t size, size_t count) {
    const size_t total = byteCount(size, count);
    try {
        data->insert(data->end(), bytes, bytes + total);
    } catch (const std::bad_alloc&) {
        // An exception must not cross libcurl's C frames; a short count ends the transfer.
        return 0;
    }
    return total;
}

size_t Request::writeHeader(char* bytes, size_t size, size_t count) {
    const size_t total = byteCount(size, count);
    try {
        header.write(bytes, total);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    return total;
}

void Request::setErrorText(const std::string& text) {
    // A 300-character text keeps its first 255 characters, and errorText[255] holds the zero.
    const size_t length = std::min(text.size(), kErrorTextSize - 1);
    std::memcpy(errorText, text.data(), length);
    errorText[length] = '\0';
}

}  // namespace ovrix::universal_sdk
