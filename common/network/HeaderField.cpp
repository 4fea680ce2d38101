/*
 * Defines the shared field-name constants and the ASCII case-insensitive comparisons used to
 * search plain header maps. equalNames needs equal lengths, while matches compares only the name's
 * length, as a prefix. findIn tries the map's exact-spelling look-up first and falls back to
 * scanning every entry, so "content-type" is still found for ContentType.
 */
#include "common/network/HeaderField.h"

namespace ovrix::common_code {

namespace {

// Compares exactly count bytes of each; callers check the lengths first, so neither text is read
// past its end.
bool equalIgnoringCase(const char* a, const char* b, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if (HeaderField::lowerAscii(a[i]) != HeaderField::lowerAscii(b[i])) {
            return false;
        }
    }
    return true;
}

}  // namespace

const HeaderField HeaderField::ContentDescription("Content-Description");
const HeaderField HeaderField::ContentLength("Content-Length");
const HeaderField HeaderField::ContentType("Content-Type");
const HeaderField HeaderField::Date("Date");

HeaderField::HeaderField(const std::string& name) : _name(name) {}

bool HeaderField::matches(const std::string& text) const {
    return text.size() >= _name.size() && equalIgnoringCase(text.data(), _name.data(), _name.size());
}

bool HeaderField::equalNames(const std::string& a, const std::string& b) {
    return a.size() == b.size() && equalIgnoringCase(a.data(), b.data(), a.size());
}

HeaderField::Fields::const_iterator HeaderField::findIn(const Fields& fields) const {
    auto exact = fields.find(_name);
    if (exact != fields.end()) {
        return exact;
    }
    for (auto it = fields.begin(); it != fields.end(); ++it) {
        if (equalNames(it->first, _name)) {
            return it;
        }
    }
    return fields.end();
}

std::string HeaderField::valueIn(const Fields& fields) const {
    auto it = findIn(fields);
    return it != fields.end() ? it->second : std::string();
}

}  // namespace ovrix::common_code
