/*
 * Stores an error's domain, code and user info, and builds its texts only when they are asked for.
 */
#include "platform/compat/foundation/NSError.h"

#include <utility>

NSError::NSError(std::string domain, NSInteger code, NSDictionary userInfo)
    : _domain(std::move(domain)), _code(code), _userInfo(std::move(userInfo)) {}

std::string NSError::localizedDescription() const {
    // A description key that holds a value other than a string falls through to the generated
    // sentence.
    if (const std::string* text = _userInfo.objectOfTypeForKey<std::string>(NSLocalizedDescriptionKey)) {
        return *text;
    }
    return "The operation couldn\u2019t be completed. (" + _domain + " error " + std::to_string(_code) + ".)";
}

std::string NSError::description() const {
    // For example, domain "D" with code 4 and no description gives Error Domain=D Code=4 "The
    // operation couldn’t be completed. (D error 4.)".
    return "Error Domain=" + _domain + " Code=" + std::to_string(_code) + " \"" + localizedDescription() + "\"";
}
