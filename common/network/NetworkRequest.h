#pragma once

#include "common/network/BodyPart.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace ovrix::common_code {

// One HTTP request. The header map and the body parts are shared with whoever built the
// request, not copied: they must not change while the request is transferred.
class NetworkRequest {
public:
    enum HTTPMethod : int32_t {
        GET = 0,
        POST = 1,
    };

    using HeaderFields = std::unordered_map<std::string, std::string>;

    // Connect time-out 2 s, no limit on the whole transfer, no stall limit, any scheme libcurl
    // knows, no limit on the response body. Either pointer may be empty.
    NetworkRequest(std::string url, HTTPMethod method, std::shared_ptr<HeaderFields> customHeaderFields,
                   std::shared_ptr<std::vector<BodyPart>> bodyParts);

    const std::string& getURL() const { return _url; }
    HTTPMethod getHTTPMethod() const { return _httpMethod; }
    const std::shared_ptr<HeaderFields>& getCustomHeaderFields() const { return _customHeaderFields; }
    const std::shared_ptr<std::vector<BodyPart>>& getBodyParts() const { return _bodyParts; }

    void setConnectTimeout(std::chrono::seconds timeout) { _connectTimeout = timeout; }
    std::chrono::seconds getConnectTimeout() const { return _connectTimeout; }
    // 0 means no limit.
    void setTimeout(std::chrono::seconds timeout) { _timeout = timeout; }
    std::chrono::seconds getTimeout() const { return _timeout; }
    // A transfer that moves less than one byte per second for this long (waiting for the
    // response included) fails. 0 means no limit.
    void setStallTimeout(std::chrono::seconds timeout) { _stallTimeout = timeout; }
    std::chrono::seconds getStallTimeout() const { return _stallTimeout; }
    // With true, a URL of any other scheme than https fails before anything is sent.
    void setHttpsOnly(bool httpsOnly) { _httpsOnly = httpsOnly; }
    bool isHttpsOnly() const { return _httpsOnly; }
    // A response whose body grows past this many bytes fails the transfer. 0 means no limit.
    void setMaximumResponseBodySize(size_t bytes) { _maximumResponseBodySize = bytes; }
    size_t getMaximumResponseBodySize() const { return _maximumResponseBodySize; }

    // A PEM file of certificate authorities that replaces the platform's trust store for this
    // request (a private server's own CA); empty keeps the platform's store. Peer and host are
    // verified either way.
    void setTrustedCertificatesFile(std::string path) { _trustedCertificatesFile = std::move(path); }
    const std::string& getTrustedCertificatesFile() const { return _trustedCertificatesFile; }

    // At least one body part.
    bool hasBody() const;
    // Two or more body parts: sent as a "multipart/form-data" POST.
    bool isMultipartFormPostRequest() const;

private:
    std::chrono::seconds _connectTimeout{2};
    std::chrono::seconds _timeout{0};
    std::chrono::seconds _stallTimeout{0};
    bool _httpsOnly = false;
    size_t _maximumResponseBodySize = 0;
    HTTPMethod _httpMethod;
    std::string _url;
    std::shared_ptr<HeaderFields> _customHeaderFields;
    std::shared_ptr<std::vector<BodyPart>> _bodyParts;
    std::string _trustedCertificatesFile;
};

}  // namespace ovrix::common_code
