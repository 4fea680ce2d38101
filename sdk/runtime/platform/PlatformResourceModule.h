#pragma once

#include <memory>

namespace ovrix::universal_sdk {
class PlatformResourceModuleInternal;
}

namespace ovrix::sdk {

// A platform's resource access. It is not a PlatformModule: the platform component keeps it
// but never connects it.
class PlatformResourceModule {
public:
    PlatformResourceModule();
    virtual ~PlatformResourceModule();
    PlatformResourceModule(const PlatformResourceModule&) = delete;
    PlatformResourceModule& operator=(const PlatformResourceModule&) = delete;

private:
    std::unique_ptr<universal_sdk::PlatformResourceModuleInternal> _internal;
};

}  // namespace ovrix::sdk
