#pragma once

namespace ovrix::universal_sdk {

// Base of the observers of one service; both notices do nothing unless overridden.
class ServiceObserver {
public:
    virtual ~ServiceObserver() = default;

    virtual void serviceInitialized() {}
    virtual void serviceUninitialized() {}
};

}  // namespace ovrix::universal_sdk
