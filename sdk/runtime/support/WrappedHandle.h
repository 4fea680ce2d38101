#pragma once

#include "sdk/runtime/support/Handle.h"

#include <memory>
#include <utility>

namespace ovrix::universal_sdk {

// One entry of a RingBufferInternal: the platform's storage, the id given with the last copy
// into it, and whether it holds a copy at all.
struct WrappedHandle {
    WrappedHandle(std::unique_ptr<ovrix::sdk::Handle> wrappedHandle, unsigned long handleId, bool isValid)
        : handle(std::move(wrappedHandle)), id(handleId), valid(isValid) {}

    std::unique_ptr<ovrix::sdk::Handle> handle;
    unsigned long id;
    bool valid;
};

}  // namespace ovrix::universal_sdk
