#pragma once

#include "common/network/BodyPart.h"
#include "common/network/ResponseBody.h"

namespace ovrix::common_code {

// A "multipart/mixed" body split into parts named by their Content-Description.
class MultipartFormResponseBody : public ResponseBody {
public:
    MultipartFormResponseBody(ResponseType type, std::shared_ptr<std::vector<unsigned char>> data,
                              const std::string& delimiter);
    ~MultipartFormResponseBody() override;

    const std::unordered_map<std::string, BodyPart>& getBodyParts() const { return _bodyParts; }

    // True when a part stated more bytes than the body holds; the body then has no parts.
    bool hasParseError() const { return _parseError; }

private:
    std::unordered_map<std::string, BodyPart> _bodyParts;
    bool _parseError = false;
};

}  // namespace ovrix::common_code
