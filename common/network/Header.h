#pragma once

#include <cstddef>
#include <istream>
#include <string>
#include <unordered_map>

namespace ovrix::common_code {

// A response's header block, filled one raw line at a time (a transfer's header callback hands
// over one line per call). Fields with an empty or blank value are not stored; a repeated field
// keeps its last value. Names are case-insensitive ("Content-Type" and "content-type" are one
// field); the spelling of the last write is kept.
class Header {
public:
    Header();
    virtual ~Header();

    void write(const std::string& text);
    void write(char* data, size_t size);
    void parse(std::istream& stream);

    // A copy of the field's value; empty when the field is absent.
    std::string operator[](const std::string& name) const;

private:
    struct CaseInsensitiveHash {
        size_t operator()(const std::string& name) const;
    };
    struct CaseInsensitiveEqual {
        bool operator()(const std::string& a, const std::string& b) const;
    };

    std::unordered_map<std::string, std::string, CaseInsensitiveHash, CaseInsensitiveEqual> _fields;
};

}  // namespace ovrix::common_code
