#include "engine/serialization/JsonInputStream.h"

#include "engine/serialization/ElementShapes.h"
#include "engine/serialization/Variant.h"

#include <json/json.h>

#include <algorithm>
#include <exception>
#include <utility>

const std::string b64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

namespace {

// Decodes up to the first '='; false on a character outside the alphabet.
bool decodeBase64(const std::string& text, std::vector<unsigned char>& out) {
    unsigned int group[4];
    std::size_t filled = 0;
    auto flush = [&]() {
        if (filled >= 2) {
            out.push_back(static_cast<unsigned char>((group[0] << 2) | (group[1] >> 4)));
        }
        if (filled >= 3) {
            out.push_back(static_cast<unsigned char>(((group[1] & 15) << 4) | (group[2] >> 2)));
        }
        if (filled == 4) {
            out.push_back(static_cast<unsigned char>(((group[2] & 3) << 6) | group[3]));
        }
        filled = 0;
    };
    for (char character : text) {
        if (character == '=') {
            break;
        }
        const auto position = b64.find(character);
        if (position == std::string::npos) {
            return false;
        }
        group[filled++] = static_cast<unsigned int>(position);
        if (filled == 4) {
            flush();
        }
    }
    flush();
    return true;
}

// Whether a new array element goes into the array. An element that would be nothing but its
// template costs a whole record to whoever reads the array, and the document only a few bytes:
// a composite the document writes nothing into (null, {}, or only members the template lacks)
// is not added, nor is an array, handle or blob read from null. Plain values always are (null
// reads as 0, false or "").
bool addsElement(const Json::Value& json, const Variant& shape, bool written) {
    switch (shape.getType()) {
    case Variant::Composite:
        return written;
    case Variant::Array:
    case Variant::Handle:
    case Variant::Blob:
        return !json.isNull();
    default:
        return true;
    }
}

// One conversion: a first pass that only checks, then the pass that changes the tree. New
// elements start from one shared copy of their base template per read (ElementShapes).
class Conversion {
public:
    // Whether convert() would succeed, without changing anything.
    bool convertible(const Json::Value& json, const Variant& value, int depth);
    // Returns whether anything was written into `value`.
    bool convert(const Json::Value& json, Variant& value);

private:
    ElementShapes _shapes;
};

bool Conversion::convertible(const Json::Value& json, const Variant& value, int depth) {
    if (depth >= Variant::kMaxNestingDepth) {
        return false;
    }
    switch (value.getType()) {
    case Variant::Composite:
        if (!json.isObject() && !json.isNull()) {
            return false;
        }
        if (json.empty()) {
            return true;
        }
        for (const auto& member : value.asComposite()) {
            if (json.isMember(member.first) && !convertible(json[member.first], member.second, depth + 1)) {
                return false;
            }
        }
        return true;
    case Variant::Array: {
        if (!json.isArray() || json.empty()) {
            return true;
        }
        const auto& elements = value.asArray();
        if (elements.empty()) {
            if (!value.baseTemplate()) {
                return true;
            }
            const Variant& element = _shapes.sharedCopyFor(value);
            for (const Json::Value& item : json) {
                if (!convertible(item, element, depth + 1)) {
                    return false;
                }
            }
            return true;
        }
        const Json::ArrayIndex count = std::min<Json::ArrayIndex>(json.size(), static_cast<Json::ArrayIndex>(elements.size()));
        for (Json::ArrayIndex i = 0; i < count; ++i) {
            if (!convertible(json[i], elements[i], depth + 1)) {
                return false;
            }
        }
        return true;
    }
    case Variant::Bool:
        return json.isConvertibleTo(Json::booleanValue);
    case Variant::Int:
        return json.isConvertibleTo(Json::intValue);
    case Variant::UInt:
        return json.isConvertibleTo(Json::uintValue);
    case Variant::Double:
    case Variant::Float:
        return json.isConvertibleTo(Json::realValue);
    case Variant::String:
        return json.isConvertibleTo(Json::stringValue);
    case Variant::Handle: {
        if (!json.isArray() || json.size() != 2 || !value.baseTemplate()) {
            return true;
        }
        if (!json[0].isConvertibleTo(Json::uintValue)) {
            return false;
        }
        return convertible(json[1], _shapes.sharedCopyFor(value), depth + 1);
    }
    case Variant::Blob: {
        std::vector<unsigned char> bytes;
        return json.isConvertibleTo(Json::stringValue) && decodeBase64(json.asString(), bytes);
    }
    default:
        return true;
    }
}

// Containers are changed through their mutable accessors only where the document writes into
// them: members and elements are converted on copies that share their payloads, and put back
// only when something was written. A new element thus stays a shared copy of its template
// except for the levels the document changes.
bool Conversion::convert(const Json::Value& json, Variant& value) {
    switch (value.getType()) {
    case Variant::Composite: {
        if (json.empty()) {
            return false;  // null or {}: no member to look up
        }
        bool wrote = false;
        // Holds the members being walked while the value may take a map of its own.
        const Variant walked = value;
        for (const auto& member : walked.asComposite()) {
            if (!json.isMember(member.first)) {
                continue;
            }
            Variant converted = member.second;
            if (convert(json[member.first], converted)) {
                value.asComposite()[member.first] = std::move(converted);
                wrote = true;
            }
        }
        return wrote;
    }
    case Variant::Array: {
        if (!json.isArray() || json.empty()) {
            return false;
        }
        bool wrote = false;
        const std::size_t positional = std::as_const(value).asArray().size();
        if (positional == 0) {
            if (!value.baseTemplate()) {
                return false;
            }
            const Variant& shape = _shapes.sharedCopyFor(value);
            for (const Json::Value& item : json) {
                Variant element = shape;
                if (addsElement(item, shape, convert(item, element))) {
                    value.asArray().push_back(std::move(element));
                    wrote = true;
                }
            }
        } else {
            const Json::ArrayIndex count = std::min<Json::ArrayIndex>(json.size(), static_cast<Json::ArrayIndex>(positional));
            for (Json::ArrayIndex i = 0; i < count; ++i) {
                Variant element = std::as_const(value).asArray()[i];
                if (convert(json[i], element)) {
                    value.asArray()[i] = std::move(element);
                    wrote = true;
                }
            }
        }
        return wrote;
    }
    case Variant::Bool:
        value = Variant(json.asBool());
        return true;
    case Variant::Int:
        value = Variant(static_cast<int>(json.asInt()));
        return true;
    case Variant::UInt:
        value = Variant(static_cast<unsigned int>(json.asUInt()));
        return true;
    case Variant::Double:
        value = Variant(json.asDouble());
        return true;
    case Variant::Float:
        value = Variant(static_cast<float>(json.asDouble()));
        return true;
    case Variant::String:
        value = Variant(json.asString());
        return true;
    case Variant::Handle: {
        if (!json.isArray() || json.size() != 2 || !value.baseTemplate()) {
            return false;
        }
        Variant element = _shapes.sharedCopyFor(value);
        convert(json[1], element);
        Variant::HandleForm& handle = value.asHandle();
        handle.first = json[0].asUInt();
        handle.second.assign(1, element);
        return true;
    }
    case Variant::Blob: {
        std::vector<unsigned char> bytes;
        decodeBase64(json.asString(), bytes);
        if (bytes.empty()) {
            return false;
        }
        std::vector<unsigned char>& blob = value.asBlob();
        blob.insert(blob.end(), bytes.begin(), bytes.end());
        return true;
    }
    default:
        return false;
    }
}

}  // namespace

bool convertFromJson(const Json::Value& json, Variant& value, SerializerCache&) {
    try {
        Conversion conversion;
        if (!conversion.convertible(json, value, 0)) {
            return false;
        }
        conversion.convert(json, value);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

JsonInputStream::JsonInputStream(std::istream& stream) : _root(std::make_unique<Json::Value>()) {
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    std::string errors;
    try {
        _parsed = Json::parseFromStream(builder, stream, _root.get(), &errors);
    } catch (const std::exception&) {
        _parsed = false;
    }
    if (!_parsed) {
        *_root = Json::Value();
    }
}

JsonInputStream::~JsonInputStream() = default;

bool JsonInputStream::good() const {
    return _parsed && !hasFailed();
}

bool JsonInputStream::hasMember(const std::string& name) const {
    return _parsed && _root->isObject() && _root->isMember(name);
}

bool JsonInputStream::hasMember(const std::string& group, const std::string& name) const {
    if (!hasMember(group)) {
        return false;
    }
    const Json::Value& members = (*_root)[group];
    return members.isObject() && members.isMember(name);
}

void JsonInputStream::readObject(Variant& tree) {
    if (!good()) {
        return;
    }
    if (!convertFromJson(*_root, tree, _cache)) {
        markFailed();
    }
}
