#pragma once

#include "common/network/ResponseBody.h"

#include <string_view>

namespace Json {
class Value;
}

namespace ovrix::common_code {

// The JSON text of a body, parsed on first access by a strict reader (an object or an array at
// the root, no comments): a reader that refuses large texts looks at the size before anything
// is parsed. Bytes handed over by their only holder are kept, not copied. Not thread-safe: the
// cache is filled without a lock.
class JSONResponseBody : public ResponseBody {
public:
    JSONResponseBody(ResponseType type, std::shared_ptr<std::vector<unsigned char>> data);
    ~JSONResponseBody() override;
    JSONResponseBody(const JSONResponseBody&) = delete;
    JSONResponseBody& operator=(const JSONResponseBody&) = delete;

    // The text; valid while the body lives.
    std::string_view getJsonString() const;

    // The parsed value; a null value while the text does not parse (it is tried again on the
    // next call). Callers include <json/json.h> to use it.
    Json::Value& getJsonRepresentation();

private:
    std::shared_ptr<const std::vector<unsigned char>> _data;
    std::unique_ptr<Json::Value> _jsonRepresentation;
};

}  // namespace ovrix::common_code
