#pragma once

#include "common/network/Header.h"
#include "sdk/runtime/resources/ResourceManagerCallbackInterface.h"

#include <atomic>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

namespace ovrix::universal_sdk {

// What a requestor wants, as bits of a std::bitset<4>; a request carries the OR of the flags
// of everybody who joined it. No flag at all: the bytes, looked up in the memory cache but not
// stored there. Flags holding neither Memory nor File (only 1 or Reload) ask for nothing.
enum RequestFlag : unsigned long {
    // The bytes; the memory cache is looked up first and the result stored in it.
    RequestFlagMemory = 2,
    // A local file path; the file cache is looked up first and the result saved into it.
    RequestFlagFile = 4,
    // With Memory or File: skip the cache lookup, always read or transfer (still stored).
    RequestFlagReload = 8,
};

inline bool hasFlag(std::bitset<4> flags, RequestFlag flag) {
    return (flags.to_ulong() & flag) != 0;
}

// One read or transfer of one URL with every requestor waiting for it, what it received and
// how it ended. A record handed between the resource manager, its cache and its loader thread:
// the manager hands it over under its lock, so only one thread works on it at a time, except
// for `cancelled`, which other threads set while the loader reads it.
class Request {
public:
    struct RequestorEntry {
        void const* requestor;
        ResourceManagerCallbackInterface* callback;
        std::bitset<4> flags;
    };

    static constexpr size_t kErrorTextSize = 256;

    // The request's flags are the first requestor's; the data buffer is a new empty vector.
    Request(std::string url, void const* requestor, ResourceManagerCallbackInterface& callback,
            std::bitset<4> flags);
    virtual ~Request();
    Request(const Request&) = delete;
    Request& operator=(const Request&) = delete;

    // Appends an entry and ORs its flags into the request's.
    void addRequestor(void const* requestor, ResourceManagerCallbackInterface& callback, std::bitset<4> flags);
    // Removes every entry of this requestor: the same key and the same callback, since several
    // requestors may share a key (null, say). The request's flags stay as they are. True when
    // an entry was removed.
    bool removeRequestor(void const* requestor, ResourceManagerCallbackInterface const& callback);

    // libcurl's body and header callbacks: take size x count bytes and answer that count, or 0
    // (which fails the transfer) when the bytes cannot be kept.
    size_t writeData(char* bytes, size_t size, size_t count);
    size_t writeHeader(char* bytes, size_t size, size_t count);

    // Stores the text, cut to fit the buffer with its terminating zero.
    void setErrorText(const std::string& text);

    // Seconds since the epoch at which the read or transfer succeeded.
    long completionTime = 0;
    std::bitset<4> flags;
    // Exactly as requested: the key of the request.
    const std::string url;
    // Shared, not copied, with the memory cache and the requestors.
    std::shared_ptr<std::vector<unsigned char>> data;
    // Response header lines as the transfer delivered them.
    common_code::Header header;
    // The decoded path of a "file" URL, or the cache file the body was saved to.
    std::string filePath;
    bool failed = false;
    // libcurl's result code, or the errno of a local file that could not be read.
    int32_t errorCode = 0;
    char errorText[kErrorTextSize] = {};
    // In the order the requestors joined.
    std::list<RequestorEntry> requestors;
    // Set under the manager's lock when the last requestor left or the manager shuts down;
    // read by the loader while the transfer runs.
    std::atomic<bool> cancelled{false};
    // The result is the local file named by a "file" URL, never copied into the file cache.
    bool localFile = false;
};

}  // namespace ovrix::universal_sdk
