/*
 * Reads JSON through three checks before any conversion: empty data, then bytes that are not
 * UTF-8, then a strict jsoncpp parse whose top level must be an object or an array. Only after
 * these does foundationValue walk the parsed tree recursively and turn each jsoncpp value into an
 * id. Each failure fills the same Cocoa read error, with its particular cause under
 * "NSDebugDescription", and returns an empty id.
 */
#include "platform/compat/foundation/NSJSONSerialization.h"

#include "platform/compat/foundation/FoundationErrors.h"
#include "platform/compat/foundation/NSArray.h"
#include "platform/compat/foundation/NSMutableDictionary.h"
#include "platform/compat/foundation/NSNull.h"
#include "platform/compat/foundation/NSNumber.h"
#include "platform/compat/foundation/Utf8.h"

#include <json/json.h>

#include <exception>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

// Given to jsoncpp as its stackLimit, this bounds how deep the parser recurses.
constexpr int kMaxJsonNesting = 512;

// The recursion here goes no deeper than the nesting the parser accepted.
id foundationValue(const Json::Value& value) {
    switch (value.type()) {
        case Json::nullValue:
            return NSNull::null();
        case Json::booleanValue:
            return NSNumber(value.asBool());
        case Json::intValue:
            // Signed and unsigned integers keep their own signedness in the NSNumber.
            return NSNumber(static_cast<long long>(value.asInt64()));
        case Json::uintValue:
            return NSNumber(static_cast<unsigned long long>(value.asUInt64()));
        case Json::realValue:
            // A number written with a fraction or an exponent arrives as realValue and becomes a
            // double.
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
                // Members arrive in jsoncpp's order; the dictionary sorts them again by key.
                entries.setObject(foundationValue(*member), member.name());
            }
            // The mutable dictionary is converted to its NSDictionary base.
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
    const auto* text = static_cast<const char*>(data.bytes());
    const std::size_t length = data.length();
    // Checked first because data.bytes() is null for empty data, and a null pointer must not reach
    // the parser.
    if (length == 0) {
        fillReadError(error, "Unable to parse empty data.");
        return id();
    }
    // Bytes that are not valid UTF-8 fail before parsing, with their own debug text.
    if (!ovrix::compat::isUtf8(text, length)) {
        fillReadError(error, "Unable to convert data to string.");
        return id();
    }
    Json::CharReaderBuilder builder;
    // Strict mode refuses comments, trailing commas, a top level that is not an object or array,
    // and duplicate keys; the next line turns off the duplicate check, so the last value of a
    // repeated key wins.
    Json::CharReaderBuilder::strictMode(&builder.settings_);
    builder.settings_["rejectDupKeys"] = false;
    builder.settings_["stackLimit"] = kMaxJsonNesting;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string errors;
    try {
        if (!reader->parse(text, text + length, &root, &errors)) {
            fillReadError(error, errors);
            return id();
        }
    } catch (const std::exception& exception) {
        // jsoncpp throws when the nesting passes the stack limit.
        fillReadError(error, exception.what());
        return id();
    }
    // A top level that is a string, a number or null is refused here with its own message.
    if (!root.isObject() && !root.isArray()) {
        fillReadError(error, "The top level is neither an object nor an array.");
        return id();
    }
    return foundationValue(root);
}
