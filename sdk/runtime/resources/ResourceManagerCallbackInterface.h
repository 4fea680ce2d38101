#pragma once

#include "common/core/Error.h"

#include <memory>
#include <string>
#include <vector>

namespace ovrix::universal_sdk {

// What a requestor of the resource manager implements. `requestor` is the key the requestor
// passed with its request (it only tells requestors apart and may be null); `time` is in
// seconds since the epoch: when the read or transfer completed, or when the cache entry that
// answered was stored. Which thread calls, and whether the manager's lock is held meanwhile,
// is documented with ResourceManagerImpl.
class ResourceManagerCallbackInterface {
public:
    virtual ~ResourceManagerCallbackInterface() {}

    // The resource's bytes, shared with the memory cache (not copied).
    virtual void responseData(void const* requestor, std::shared_ptr<std::vector<unsigned char>> data,
                              long time) = 0;
    // A local file that holds the resource.
    virtual void responseFile(void const* requestor, std::string const& path, long time) = 0;
    // The request failed or was refused.
    virtual void responseError(void const* requestor, ovrix::sdk::Error const& error) = 0;
};

}  // namespace ovrix::universal_sdk
