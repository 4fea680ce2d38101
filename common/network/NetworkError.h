#pragma once

#include "common/core/Error.h"

#include <cstdint>
#include <memory>
#include <string>

namespace ovrix::common_code {

enum class NetworkErrorCode : int32_t {
    // An operation's thread could not be started.
    OpenFailed = 1001,
    // A transfer ended with a transfer-library error, a cancel included.
    ExecutionFailed = 1002,
};

// A failure of the HTTP client, in the domain "com.ovrix.network". The underlying error of an
// ExecutionFailed carries the transfer library's result code and text in the domain
// "com.ovrix.network_implementation". Logged when made.
class NetworkError : public sdk::Error {
public:
    static constexpr const char* kDomain = "com.ovrix.network";
    static constexpr const char* kImplementationDomain = "com.ovrix.network_implementation";

    NetworkError(NetworkErrorCode code, const std::string& message, std::unique_ptr<sdk::Error> underlyingError);
    NetworkError(const NetworkError& other);
    NetworkError& operator=(const NetworkError& other);
    ~NetworkError() override;
};

}  // namespace ovrix::common_code
