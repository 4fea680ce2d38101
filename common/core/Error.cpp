/*
 * Builds, copies and formats SDK errors, each of which may own a chain of underlying errors. A
 * construction that is not silent logs the message and code, plus the direct cause's message and
 * code, at error level. Copying deep-copies the whole chain through copyChain, which calls the
 * Error copy constructor again for each link. The formatted description nests each cause in braces
 * by recursing through getUnderlyingFormattedDescription.
 */
#include "common/core/Error.h"

#include "common/logging/Logger.h"

#include <iomanip>
#include <sstream>

namespace ovrix::sdk {

namespace {

std::unique_ptr<Error> copyChain(const Error* error) {
    return error != nullptr ? std::make_unique<Error>(*error) : nullptr;
}

}  // namespace

Error::Error() = default;

Error::Error(int code, const std::string& domain, const std::string& message, std::unique_ptr<Error> underlyingError,
             bool silent)
    : _code(code), _domain(domain), _message(message), _underlyingError(std::move(underlyingError)) {
    if (silent) {
        return;
    }
    // For code 3 and message "x" with a cause of code 7 and message "y", the log line reads: x
    // (code 3) (underlying error: y (code 7)). Only the direct cause is named.
    std::string text = _message + " (code " + std::to_string(_code) + ")";
    if (_underlyingError) {
        text += " (underlying error: " + _underlyingError->_message + " (code " +
                std::to_string(_underlyingError->_code) + "))";
    }
    common_code::Logger::log(common_code::LoggerLevelTag::Error, common_code::CategoryTag::Runtime, "%s",
                             text.c_str());
}

// Copies never log, because the logging step is only in the constructor above.
Error::Error(const Error& other)
    : _code(other._code),
      _domain(other._domain),
      _message(other._message),
      _underlyingError(copyChain(other._underlyingError.get())) {}

Error& Error::operator=(const Error& other) {
    // The copy is complete before the old chain goes, so assigning an error (or a link of
    // its own chain) to itself keeps everything intact.
    std::unique_ptr<Error> chain = copyChain(other._underlyingError.get());
    _code = other._code;
    _domain = other._domain;
    _message = other._message;
    _underlyingError = std::move(chain);
    return *this;
}

Error::~Error() = default;

Error Error::NoError() {
    return Error();
}

std::string Error::getDescription() const {
    std::ostringstream out;
    out << "code: " << _code << ", domain: " << std::quoted(_domain) << ", message: " << std::quoted(_message);
    return out.str();
}

std::string Error::getFormattedDescription() const {
    std::string text = "{" + getDescription();
    if (_underlyingError) {
        text += ", underlyingError: " + getUnderlyingFormattedDescription();
    }
    return text + "}";
}

std::string Error::getUnderlyingFormattedDescription() const {
    if (!_underlyingError) {
        return {};
    }
    // Each level wraps its cause's description in braces. A chain A, B, C gives {A,
    // underlyingError: {B, underlyingError: {C}}} from getFormattedDescription.
    std::string text = "{" + _underlyingError->getDescription();
    if (_underlyingError->_underlyingError) {
        text += ", underlyingError: " + _underlyingError->getUnderlyingFormattedDescription();
    }
    return text + "}";
}

std::ostream& operator<<(std::ostream& stream, const Error& error) {
    return stream << error.getFormattedDescription();
}

}  // namespace ovrix::sdk
