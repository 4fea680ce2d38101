#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>

namespace ovrix::common_code {

// The name of an HTTP header field. Field names are case-insensitive: HTTP/2 delivers them in
// lower case, HTTP/1.1 servers in whatever case they like, so every comparison here ignores
// ASCII case.
class HeaderField {
public:
    using Fields = std::unordered_map<std::string, std::string>;

    // The most fields kept of one header block (a response's, or a multipart part's); later
    // lines are skipped. Real blocks hold a few dozen (a part two or three): the cap keeps the
    // memory of a block, and the case-insensitive look-ups of findIn, bounded whatever a server
    // sends.
    static constexpr std::size_t kMaxFieldsPerBlock = 128;

    static const HeaderField ContentDescription;
    static const HeaderField ContentLength;
    static const HeaderField ContentType;
    static const HeaderField Date;

    explicit HeaderField(const std::string& name);

    const std::string& asString() const { return _name; }

    // True when `text` begins with this name; an empty name matches every text.
    bool matches(const std::string& text) const;

    // The entry of this field in `fields`: the one spelled exactly like the name when there
    // is one, otherwise one that differs only in case; end() when there is none.
    Fields::const_iterator findIn(const Fields& fields) const;
    // The field's value in `fields`, or the empty string when it is absent.
    std::string valueIn(const Fields& fields) const;

    static bool equalNames(const std::string& a, const std::string& b);
    // ASCII only, whatever the process locale.
    static char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

private:
    std::string _name;
};

}  // namespace ovrix::common_code
