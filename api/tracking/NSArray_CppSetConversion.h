#pragma once

// The NSArray category CppSetConversion: an array of names as the SDK takes them.

#include "platform/compat/foundation/NSArray.h"

#include <set>
#include <string>

struct NSArray_CppSetConversion {
    // Every string element, once each, in byte order; other elements are skipped.
    static std::set<std::string> toCppStringSet(const NSArray& self);
};
