#pragma once

#include <string>

namespace ovrix::common_code {

// A media type as it leads a Content-Type value.
class MimeType {
public:
    static const MimeType UNKNOWN;
    static const MimeType Plaintext;
    static const MimeType TextHTML;
    static const MimeType Jpeg;
    static const MimeType Json;
    static const MimeType Multipart;
    static const MimeType Binary;

    explicit MimeType(std::string type);

    const std::string& asString() const { return _type; }

    // True when `text` begins with the type, byte for byte, so parameters after it
    // ("; charset=utf-8") do not matter.
    bool matches(const std::string& text) const;

private:
    std::string _type;
};

}  // namespace ovrix::common_code
