#pragma once

#include "sdk/runtime/resources/ResourceManagerWorker.h"

#include <string>

namespace ovrix::sdk {

class PlatformMetadataModule;
class PlatformResourceModule;

// The resource manager's owner on the SDK object's side: the file cache lives in the platform
// metadata module's temporary directory.
class UniversalSDKResourceManagerWorker : public universal_sdk::ResourceManagerWorker {
public:
    // `metadataModule` outlives the worker; `resourceModule` may be null and is kept for the
    // platform's own resource handling, which the core does not call.
    UniversalSDKResourceManagerWorker(PlatformMetadataModule& metadataModule, PlatformResourceModule* resourceModule);

    std::string getCacheDirectoryURL() override;
    void resourceManagerShutsDown() override {}

private:
    PlatformMetadataModule& _metadataModule;
    [[maybe_unused]] PlatformResourceModule* _resourceModule;
};

}  // namespace ovrix::sdk
