/*
 * Declares a response body that holds all of its bytes as one string.
 */
#pragma once

#include "common/network/ResponseBody.h"

namespace ovrix::common_code {

class TextResponseBody : public ResponseBody {
public:
    TextResponseBody(ResponseType type, std::shared_ptr<std::vector<unsigned char>> data);
    ~TextResponseBody() override;

    // This is the copy taken at construction, unaffected by later changes to the source buffer.
    const std::string& getTextAsString() const { return _text; }

private:
    std::string _text;
};

}  // namespace ovrix::common_code
