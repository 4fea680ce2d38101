#pragma once

namespace ovrix::universal_sdk {

// The inner part of a platform resource module; it holds nothing yet.
class PlatformResourceModuleInternal {
public:
    virtual ~PlatformResourceModuleInternal() = default;
};

}  // namespace ovrix::universal_sdk
