/*
 * Fills a case-insensitive field map from raw header lines, one line per write. Each write wraps
 * its text in a stream for parse, which lets HeaderLineParser::split take the name and trimmed
 * value; a line whose value is blank is skipped, and one without a colon is stored under split's
 * status-line name.
 */
#include "common/network/Header.h"

#include "common/network/HeaderField.h"
#include "common/network/HeaderLineParser.h"

#include <sstream>
#include <utility>

namespace ovrix::common_code {

Header::Header() = default;

Header::~Header() = default;

void Header::write(const std::string& text) {
    if (text.empty()) {
        return;
    }
    std::istringstream stream(text);
    parse(stream);
}

void Header::write(char* data, size_t size) {
    if (size == 0 || data == nullptr) {
        return;
    }
    std::istringstream stream(std::string(data, size));
    parse(stream);
}

void Header::parse(std::istream& stream) {
    std::string name;
    std::string value;
    if (!HeaderLineParser::split(stream, name, value)) {
        return;
    }
    // Erase first so that the stored spelling is the latest one.
    _fields.erase(name);
    _fields.emplace(std::move(name), std::move(value));
}

std::string Header::operator[](const std::string& name) const {
    auto it = _fields.find(name);
    return it != _fields.end() ? it->second : std::string();
}

// Hash and equality agree: names that differ only in ASCII case are lowered alike, so they land in
// one bucket and compare equal.
size_t Header::CaseInsensitiveHash::operator()(const std::string& name) const {
    std::string lower(name);
    for (char& c : lower) {
        c = HeaderField::lowerAscii(c);
    }
    return std::hash<std::string>()(lower);
}

bool Header::CaseInsensitiveEqual::operator()(const std::string& a, const std::string& b) const {
    return HeaderField::equalNames(a, b);
}

}  // namespace ovrix::common_code
