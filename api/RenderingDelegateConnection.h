#pragma once

// The two weak references every rendering data-source connector holds: the app's rendering
// delegate, fixed at construction, and the SDK object that is the sender of the messages, set once
// the SDK object exists. The rendering systems read them on their own threads while the app's
// thread sets the SDK object, so that one is guarded.

#include <memory>
#include <mutex>
#include <utility>

class OXOvrixNativeSDK;

namespace ovrix::ios {

template <typename Delegate>
class RenderingDelegateConnection {
public:
    explicit RenderingDelegateConnection(std::weak_ptr<Delegate> delegate) : _delegate(std::move(delegate)) {}

    // Takes the SDK object, whatever the name says.
    void setNativeSDKManager(std::weak_ptr<OXOvrixNativeSDK> sdk) {
        const std::lock_guard<std::mutex> lock(_sdkMutex);
        _sdk = std::move(sdk);
    }

protected:
    std::shared_ptr<Delegate> delegate() const { return _delegate.lock(); }
    std::shared_ptr<OXOvrixNativeSDK> nativeSDK() const {
        const std::lock_guard<std::mutex> lock(_sdkMutex);
        return _sdk.lock();
    }

private:
    const std::weak_ptr<Delegate> _delegate;
    mutable std::mutex _sdkMutex;
    std::weak_ptr<OXOvrixNativeSDK> _sdk;
};

}  // namespace ovrix::ios
