#pragma once

// The flat conversion of an SDK error that the public API's classes use (the NSError category
// CppErrorConversion): domain, code and message only; the underlying error is not carried over.
// Domain and message are read as C strings, so each ends at its first NUL byte.

#include "common/core/Error.h"
#include "platform/compat/foundation/NSError.h"

struct NSError_CppErrorConversion {
    static NSError fromCppError(ovrix::sdk::Error& error);
    static NSError fromConstCppError(const ovrix::sdk::Error& error);
};
