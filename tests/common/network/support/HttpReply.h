#pragma once

#include "common/network/HTTPResponse.h"
#include "common/network/ResponseBody.h"

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace ovrix::test {

// A reply as the HTTP client makes it: the body kind follows the Content-Type (no such field when
// `contentType` is empty).
inline common_code::HTTPResponse httpReply(long status, const std::string& contentType, const std::string& body) {
    std::unordered_map<std::string, std::string> fields;
    if (!contentType.empty()) {
        fields["Content-Type"] = contentType;
    }
    auto data = std::make_shared<std::vector<unsigned char>>(body.begin(), body.end());
    return common_code::HTTPResponse(status, fields, common_code::ResponseBody::create(fields, data));
}

}  // namespace ovrix::test
