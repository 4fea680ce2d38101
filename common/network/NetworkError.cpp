/*
 * Builds network errors in the network domain from a code, a message and an optional underlying
 * error.
 */
#include "common/network/NetworkError.h"

#include <utility>

namespace ovrix::common_code {

NetworkError::NetworkError(NetworkErrorCode code, const std::string& message,
                           std::unique_ptr<sdk::Error> underlyingError)
    : sdk::Error(static_cast<int>(code), kDomain, message, std::move(underlyingError), false) {}

NetworkError::NetworkError(const NetworkError& other) = default;

NetworkError& NetworkError::operator=(const NetworkError& other) = default;

NetworkError::~NetworkError() = default;

}  // namespace ovrix::common_code
