/*
 * Holds one request's URL, method and shared header and body-part containers, and classifies the
 * body by its number of parts.
 */
#include "common/network/NetworkRequest.h"

#include <utility>

namespace ovrix::common_code {

NetworkRequest::NetworkRequest(std::string url, HTTPMethod method, std::shared_ptr<HeaderFields> customHeaderFields,
                               std::shared_ptr<std::vector<BodyPart>> bodyParts)
    : _httpMethod(method),
      _url(std::move(url)),
      _customHeaderFields(std::move(customHeaderFields)),
      _bodyParts(std::move(bodyParts)) {}

bool NetworkRequest::hasBody() const {
    // A null pointer and an empty list both mean no body.
    return _bodyParts && !_bodyParts->empty();
}

bool NetworkRequest::isMultipartFormPostRequest() const {
    // Three parts give true and one part gives false.
    return _bodyParts && _bodyParts->size() >= 2;
}

}  // namespace ovrix::common_code
