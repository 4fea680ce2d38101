#pragma once

// The errors of a public operation called with what it cannot use: domain
// "com.ovrix.vistrel.PublicAPIUsage", the text under NSLocalizedDescriptionKey.

#include "platform/compat/foundation/NSError.h"
#include "platform/compat/foundation/NSObjCRuntime.h"

#include <string>

namespace ovrix::ios {

inline constexpr char kPublicAPIUsageErrorDomain[] = "com.ovrix.vistrel.PublicAPIUsage";
// An argument or a receiver the operation cannot work with.
inline constexpr NSInteger kPublicAPIUsageInvalidArgument = 1000;

inline NSError publicAPIUsageError(NSInteger code, const std::string& description) {
    return NSError(kPublicAPIUsageErrorDomain, code, NSDictionary{{NSLocalizedDescriptionKey, description}});
}

}  // namespace ovrix::ios
