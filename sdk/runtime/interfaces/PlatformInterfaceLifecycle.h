#pragma once

#include <functional>

namespace ovrix::universal_sdk {

// The lifecycle that every platform-facing bridge offers. A start or stop completion
// receives whether it succeeded.
class PlatformInterfaceLifecycle {
public:
    virtual ~PlatformInterfaceLifecycle() = default;

    virtual void setup() = 0;
    virtual void start(std::function<void(bool)> completion) = 0;
    virtual void update() {}
    virtual void beginRender() {}
    virtual void endRender() {}
    virtual void stop(std::function<void(bool)> completion) = 0;
    virtual void teardown() = 0;
};

}  // namespace ovrix::universal_sdk
