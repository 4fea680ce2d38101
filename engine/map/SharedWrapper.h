#pragma once

#include <cstddef>
#include <memory>
#include <utility>

namespace keldra {

// Base of the engine's handles (target models, map points, keyframes): one shared pointer to a
// payload of T. Copies of a handle share the payload, so a change made through one copy is
// seen through all; the handle itself is cheap to copy and pass by value.
//
// The accessors are const because they change no handle, only the shared payload. A handle
// made from nullptr holds no payload; only copying, hasData and destruction may be used on it.
template <typename T>
class SharedWrapper {
public:
    T* operator->() const { return _data.get(); }
    T& operator*() const { return *_data; }

    // The payload's owner, for those that keep a weak reference or compare payloads.
    const std::shared_ptr<T>& getSharedData() const { return _data; }
    bool hasData() const { return _data != nullptr; }

protected:
    // A new, default payload.
    SharedWrapper() : _data(std::make_shared<T>()) {}
    explicit SharedWrapper(std::nullptr_t) {}
    explicit SharedWrapper(std::shared_ptr<T> data) : _data(std::move(data)) {}
    SharedWrapper(const SharedWrapper&) = default;
    SharedWrapper& operator=(const SharedWrapper&) = default;
    // Handles are destroyed through their own type, never through this base.
    ~SharedWrapper() = default;

    std::shared_ptr<T> _data;
};

}  // namespace keldra
