#pragma once

#include <string>

namespace ovrix::universal_sdk {

// The resource manager's owner.
class ResourceManagerWorker {
public:
    virtual ~ResourceManagerWorker() {}

    // The directory of the file cache: a plain path, not a URL.
    virtual std::string getCacheDirectoryURL() = 0;
    // Called once while the manager is destroyed, after its requests were cancelled and
    // before its loader thread is joined.
    virtual void resourceManagerShutsDown() = 0;
};

}  // namespace ovrix::universal_sdk
