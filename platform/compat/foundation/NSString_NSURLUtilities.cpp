/*
 * Percent decoding copies plain bytes through and turns each "%XY" into one byte. The whole result
 * must pass the UTF-8 check before it is returned, otherwise the result is nil.
 */
#include "platform/compat/foundation/NSString_NSURLUtilities.h"

#include "platform/compat/foundation/Utf8.h"

namespace {

int hexDigitValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

}  // namespace

std::optional<std::string> NSString_NSURLUtilities::stringByRemovingPercentEncoding(const std::string& self) {
    std::string bytes;
    bytes.reserve(self.size());
    for (std::size_t i = 0; i < self.size(); ++i) {
        if (self[i] != '%') {
            bytes += self[i];
            continue;
        }
        // Fewer than two characters after a "%", as in "ab%4", cannot form an escape.
        if (self.size() - i < 3) {
            return std::nullopt;
        }
        const int high = hexDigitValue(self[i + 1]);
        const int low = hexDigitValue(self[i + 2]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        bytes += static_cast<char>(high * 16 + low);
        // Decoded bytes are not examined again, so "%2541" gives "%41".
        i += 2;
    }
    if (!ovrix::compat::isUtf8(bytes.data(), bytes.size())) {
        return std::nullopt;
    }
    return bytes;
}
