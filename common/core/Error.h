#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

namespace ovrix::sdk {

// An SDK failure: code and reverse-DNS domain, a message and an optional cause that this
// error owns. Errors log themselves when made, so a dropped failure still shows in the log.
class Error {
public:
    Error();
    // `silent` true keeps the error out of the log. Takes ownership of the cause.
    Error(int code, const std::string& domain, const std::string& message,
          std::unique_ptr<Error> underlyingError = nullptr, bool silent = false);
    Error(const Error& other);
    Error& operator=(const Error& other);
    Error(Error&& other) noexcept = default;
    Error& operator=(Error&& other) noexcept = default;
    virtual ~Error();

    static Error NoError();

    int getCode() const { return _code; }
    const std::string& getDomain() const { return _domain; }
    const std::string& getMessage() const { return _message; }
    const Error* getUnderlyingError() const { return _underlyingError.get(); }

    // code: N, domain: "...", message: "..."
    std::string getDescription() const;
    // The whole chain as nested braces, outermost error first.
    std::string getFormattedDescription() const;
    std::string getUnderlyingFormattedDescription() const;

private:
    int32_t _code = 0;
    std::string _domain;
    std::string _message;
    std::unique_ptr<Error> _underlyingError;
};

std::ostream& operator<<(std::ostream& stream, const Error& error);

}  // namespace ovrix::sdk
