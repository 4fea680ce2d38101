/*
 * Builds an NSError from an SDK error's domain, code and message, with the message under the
 * localized-description key. The non-const overload forwards to the const one.
 */
#include "platform/ios/NSError_CppErrorConversion.h"

#include <string>

NSError NSError_CppErrorConversion::fromCppError(ovrix::sdk::Error& error) {
    return fromConstCppError(error);
}

NSError NSError_CppErrorConversion::fromConstCppError(const ovrix::sdk::Error& error) {
    const std::string message(error.getMessage().c_str());
    return NSError(std::string(error.getDomain().c_str()), error.getCode(),
                   NSDictionary{{NSLocalizedDescriptionKey, message}});
}
