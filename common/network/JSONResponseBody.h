#pragma once

#include "common/network/ResponseBody.h"

#include <string_view>

namespace Json {
class Value;
}

namespace ovrix::common_code {

// The deepest nesting of JSON the SDK reads from outside, counted in values: the root is at
// depth 1 and a value inside n arrays or objects at depth n + 1. It is the depth the platform's
// own JSON reading takes (the public API hands an app the metadata of a cloud reply through it),
// so that no text the SDK keeps and passes on is one the app cannot read. Servers' replies nest
// a few levels.
constexpr int kMaxJsonNesting = 512;

// The JSON text of a body, parsed on first access by a strict reader (an object or an array at
// the root, no comments, nested no deeper than kMaxJsonNesting): a reader that refuses large
// texts looks at the size before anything is parsed. Bytes handed over by their only holder are
// kept, not copied. Not thread-safe: the cache is filled without a lock.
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
