#include "common/network/JSONResponseBody.h"

#include "common/core/SoleHolder.h"

#include <json/json.h>

#include <exception>
#include <utility>

namespace ovrix::common_code {

namespace {

// Whether the value and everything in it lie within `levels` levels, the value's own included.
// Called on what the reader made, which nests no deeper than its own stack limit.
bool nestsWithin(const Json::Value& value, int levels) {
    if (levels < 1) {
        return false;
    }
    if (value.isArray() || value.isObject()) {
        for (const Json::Value& member : value) {
            if (!nestsWithin(member, levels - 1)) {
                return false;
            }
        }
    }
    return true;
}

}  // namespace

// Bytes nobody else holds are taken over; shared ones (a transfer's buffer, which it clears and
// fills again) are copied.
JSONResponseBody::JSONResponseBody(ResponseType type, std::shared_ptr<std::vector<unsigned char>> data)
    : ResponseBody(type), _jsonRepresentation(std::make_unique<Json::Value>()) {
    if (ovrix::common_code::isSoleHolder(data)) {
        _data = std::move(data);
    } else if (data) {
        _data = std::make_shared<const std::vector<unsigned char>>(*data);
    }
}

JSONResponseBody::~JSONResponseBody() = default;

std::string_view JSONResponseBody::getJsonString() const {
    if (!_data || _data->empty()) {
        return {};
    }
    return std::string_view(reinterpret_cast<const char*>(_data->data()), _data->size());
}

Json::Value& JSONResponseBody::getJsonRepresentation() {
    if (_jsonRepresentation->isNull()) {
        // Parsed into a separate value: a reader that fails half-way leaves a partial tree
        // behind, and a text that does not parse must leave the cache null.
        Json::Value parsed;
        Json::Reader reader(Json::Features::strictMode());
        bool parsedOk = false;
        try {
            const std::string_view text = getJsonString();
            parsedOk = reader.parse(text.data(), text.data() + text.size(), parsed, true);
        } catch (const std::exception&) {
            // The reader throws on nesting deeper than its stack limit.
            parsedOk = false;
        }
        if (parsedOk && nestsWithin(parsed, kMaxJsonNesting)) {
            *_jsonRepresentation = std::move(parsed);
        }
    }
    return *_jsonRepresentation;
}

}  // namespace ovrix::common_code
