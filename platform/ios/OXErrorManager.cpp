/*
 * Builds a sentence for the developer from an NSError of the URL loading or media framework. It
 * picks the sentence by the error's domain, then by its code, and appends the optional message
 * through quoted().
 */
#include "platform/ios/OXErrorManager.h"

#include "platform/compat/avfoundation/AVError.h"
#include "platform/compat/foundation/NSString_NSStringPathExtensions.h"
#include "platform/compat/foundation/NSURLError.h"

#include <string>

namespace {

// Wraps text with a leading space, parentheses and single quotes, so "a.txt" becomes " ('a.txt')".
std::string quoted(const std::string& text) {
    return " ('" + text + "')";
}

}  // namespace

std::string OXErrorManager::sdkErrorDescriptionForInternalError(const NSError& error,
                                                                const std::optional<std::string>& message) {
    std::string description;
    if (error.domain() == NSURLErrorDomain) {
        switch (error.code()) {
        case NSURLErrorFileDoesNotExist:
            description = "The requested URL was not found on this server.";
            break;
        case NSURLErrorUnknown:
            description = "It seems that the URL you entered is pointing nowhere";
            break;
        default:
            description = "Unknown URL Error";
            break;
        }
        return message ? description + quoted(*message) : description;
    }
    if (error.domain() == AVFoundationErrorDomain) {
        if (error.code() == AVErrorFileFormatNotRecognized) {
            description = "This media format is not supported.";
            // A message without extension still quotes one, empty; a nil message quotes nothing.
            return message ? description + quoted(NSString_NSStringPathExtensions::pathExtension(*message)) : description;
        }
        // Any other media code takes this form. For example, domain D, code 7 and message "m" give
        // "Unknown URL Error (' (D-7) - ('m')')", and a nil message puts "(null)" where m would
        // be.
        return "Unknown URL Error" +
               quoted(" (" + error.domain() + "-" + std::to_string(error.code()) + ") - ('" + message.value_or("(null)") +
                      "')");
    }
    // Every other domain, e.g. message "x" gives "Unknown Error ('x')".
    description = "Unknown Error";
    return message ? description + quoted(*message) : description;
}
