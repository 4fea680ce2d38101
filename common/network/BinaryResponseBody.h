#pragma once

#include "common/network/ResponseBody.h"

namespace ovrix::common_code {

class BinaryResponseBody : public ResponseBody {
public:
    BinaryResponseBody(ResponseType type, std::shared_ptr<std::vector<unsigned char>> data);
    ~BinaryResponseBody() override;

    // The bytes as received, zero bytes included.
    const std::string& getContent() const { return _content; }

private:
    std::string _content;
};

}  // namespace ovrix::common_code
