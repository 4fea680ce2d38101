#pragma once

#include "engine/serialization/DeserializerStream.h"

#include <istream>
#include <memory>
#include <string>

namespace Json {
class Value;
}

// Fills a template tree from a JSON document. The template drives the conversion: the
// document can only change members, elements and values the template already has (arrays
// without elements take new elements of their base template's shape); it never adds members
// or changes a value's type. Blobs are base64 text.
//
// An array that takes new elements adds none that would be nothing but its template, so that
// what a read keeps follows what the document holds: no composite element the document writes
// nothing into (null, {}, or only members the template lacks), and no array, handle or blob
// element read from null. Into plain values a null reads as 0, false or "". A new element
// shares its template's payloads except for the levels the document writes into.
//
// A document that does not parse, or a value that cannot be converted to its template's type,
// leaves the tree as it was and turns the stream not good().
class JsonInputStream : public DeserializerStream {
public:
    explicit JsonInputStream(std::istream& stream);
    ~JsonInputStream() override;

    bool good() const override;
    void readObject(Variant& tree) override;

    // Whether the parsed document is an object with this top-level member.
    bool hasMember(const std::string& name) const;
    // Whether the top-level member `group` is an object with the member `name`.
    bool hasMember(const std::string& group, const std::string& name) const;

private:
    std::unique_ptr<Json::Value> _root;
    bool _parsed = false;
};

// The base64 alphabet of the JSON stream.
extern const std::string b64;

// Converts `json` into the template `value`. Returns false, and leaves `value` unchanged, when
// a JSON value does not convert to its template's type (or a base64 text holds a character
// outside the alphabet).
bool convertFromJson(const Json::Value& json, Variant& value, SerializerCache& cache);
