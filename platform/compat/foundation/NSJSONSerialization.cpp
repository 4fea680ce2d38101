#include "platform/compat/foundation/NSJSONSerialization.h"

#include "platform/compat/foundation/FoundationErrors.h"
#include "platform/compat/foundation/NSArray.h"
#include "platform/compat/foundation/NSMutableDictionary.h"
#include "platform/compat/foundation/NSNull.h"
#include "platform/compat/foundation/NSNumber.h"

#include <json/json.h>

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr int kMaxJsonNesting = 512;

// Well-formed UTF-8: no stray continuation byte, no overlong form, no surrogate, nothing past
// U+10FFFF.
bool isUtf8(const unsigned char* text, std::size_t length) {
    std::size_t i = 0;
    while (i < length) {
        const unsigned char lead = text[i];
        std::size_t extra = 0;
        std::uint32_t point = 0;
        std::uint32_t smallest = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if ((lead & 0xE0) == 0xC0) {
            extra = 1;
            point = lead & 0x1F;
            smallest = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            extra = 2;
            point = lead & 0x0F;
            smallest = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            extra = 3;
            point = lead & 0x07;
            smallest = 0x10000;
        } else {
            return false;
        }
        if (length - i <= extra) {
            return false;
        }
        for (std::size_t k = 1; k <= extra; ++k) {
            if ((text[i + k] & 0xC0) != 0x80) {
                return false;
            }
            point = (point << 6) | (text[i + k] & 0x3F);
        }
        if (point < smallest || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) {
            return false;
        }
        i += extra + 1;
    }
    return true;
}

id foundationValue(const Json::Value& value) {
    switch (value.type()) {
        case Json::nullValue:
            return NSNull::null();
        case Json::booleanValue:
            return NSNumber(value.asBool());
        case Json::intValue:
            return NSNumber(static_cast<long long>(value.asInt64()));
        case Json::uintValue:
            return NSNumber(static_cast<unsigned long long>(value.asUInt64()));
        case Json::realValue:
            return NSNumber(value.asDouble());
        case Json::stringValue:
            return value.asString();
        case Json::arrayValue: {
            std::vector<id> elements;
            elements.reserve(value.size());
            for (const Json::Value& element : value) {
                elements.push_back(foundationValue(element));
            }
            return NSArray(std::move(elements));
        }
        case Json::objectValue: {
            NSMutableDictionary entries;
            for (auto member = value.begin(); member != value.end(); ++member) {
                entries.setObject(foundationValue(*member), member.name());
            }
            return NSDictionary(std::move(entries));
        }
    }
    return id();
}

void fillReadError(NSError* error, const std::string& detail) {
    if (error != nullptr) {
        *error = NSError(NSCocoaErrorDomain, NSPropertyListReadCorruptError,
                         NSDictionary{{NSLocalizedDescriptionKey,
                                       std::string("The data couldn’t be read because it isn’t in the correct format.")},
                                      {"NSDebugDescription", detail}});
    }
}

}  // namespace

id NSJSONSerialization::JSONObjectWithData(const NSData& data, NSJSONReadingOptions /*opt*/, NSError* error) {
    const auto* text = static_cast<const unsigned char*>(data.bytes());
    const std::size_t length = data.length();
    if (length == 0) {
        fillReadError(error, "Unable to parse empty data.");
        return id();
    }
    if (!isUtf8(text, length)) {
        fillReadError(error, "Unable to convert data to string.");
        return id();
    }
    Json::CharReaderBuilder builder;
    Json::CharReaderBuilder::strictMode(&builder.settings_);
    builder.settings_["rejectDupKeys"] = false;
    builder.settings_["stackLimit"] = kMaxJsonNesting;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string errors;
    try {
        const char* begin = reinterpret_cast<const char*>(text);
        if (!reader->parse(begin, begin + length, &root, &errors)) {
            fillReadError(error, errors);
            return id();
        }
    } catch (const std::exception& exception) {
        // jsoncpp throws when the nesting passes the stack limit.
        fillReadError(error, exception.what());
        return id();
    }
    if (!root.isObject() && !root.isArray()) {
        fillReadError(error, "The top level is neither an object nor an array.");
        return id();
    }
    return foundationValue(root);
}
