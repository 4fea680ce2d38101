#include "common/network/JSONResponseBody.h"

#include <json/json.h>

#include <exception>

namespace ovrix::common_code {

JSONResponseBody::JSONResponseBody(ResponseType type, std::shared_ptr<std::vector<unsigned char>> data)
    : ResponseBody(type), _jsonRepresentation(std::make_unique<Json::Value>()) {
    if (data) {
        _jsonString.assign(data->begin(), data->end());
    }
}

JSONResponseBody::~JSONResponseBody() = default;

Json::Value& JSONResponseBody::getJsonRepresentation() {
    if (_jsonRepresentation->isNull()) {
        // Parsed into a separate value: a reader that fails half-way leaves a partial tree
        // behind, and a text that does not parse must leave the cache null.
        Json::Value parsed;
        Json::Reader reader(Json::Features::strictMode());
        bool parsedOk = false;
        try {
            parsedOk = reader.parse(_jsonString, parsed, true);
        } catch (const std::exception&) {
            // The reader throws on nesting deeper than its stack limit.
            parsedOk = false;
        }
        if (parsedOk) {
            *_jsonRepresentation = std::move(parsed);
        }
    }
    return *_jsonRepresentation;
}

}  // namespace ovrix::common_code
