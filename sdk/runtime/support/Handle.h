#pragma once

namespace ovrix::sdk {

// An opaque platform pointer; the holder never touches what it points to. A platform
// derives from it to keep its own storage for one ring-buffer entry.
class Handle {
public:
    explicit Handle(void* handle) : _handle(handle) {}
    virtual ~Handle() = default;
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    void* get() const { return _handle; }

private:
    void* _handle;
};

}  // namespace ovrix::sdk
