#pragma once

// Sentences for the developer about errors of the platform's URL loading and media frameworks.

#include "platform/compat/foundation/NSError.h"
#include "platform/compat/foundation/NSObject.h"

#include <optional>
#include <string>

class OXErrorManager : public virtual NSObject {
public:
    // By the error's domain and code; the optional message (a URL, a file name) is appended in
    // " ('…')". A nil message that the sentence must quote reads "(null)", as Foundation prints it.
    static std::string sdkErrorDescriptionForInternalError(const NSError& error,
                                                           const std::optional<std::string>& optionalDescriptionMessage);
};
