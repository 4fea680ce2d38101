/*
 * Checks a byte range for well-formed UTF-8 by decoding each sequence from its lead byte and
 * rejecting any byte or code point that breaks the rules.
 */
#pragma once

#include <cstddef>
#include <cstdint>

namespace ovrix::compat {

// Well-formed UTF-8: no stray continuation byte, no overlong form, no surrogate, nothing past
// U+10FFFF.
inline bool isUtf8(const char* text, std::size_t length) {
    std::size_t i = 0;
    while (i < length) {
        const auto lead = static_cast<std::uint8_t>(text[i]);
        // extra counts the continuation bytes; smallest is the least code point that needs this
        // length, so anything below it is an overlong form.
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
        // The sequence needs extra bytes after the lead, so with i = length - 2 and extra 2 only 2
        // <= 2 remain and it fails.
        if (length - i <= extra) {
            return false;
        }
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto next = static_cast<std::uint8_t>(text[i + k]);
            if ((next & 0xC0) != 0x80) {
                return false;
            }
            point = (point << 6) | (next & 0x3F);
        }
        // For example, C0 80 decodes to 0 (overlong) and ED A0 80 to 0xD800 (a surrogate).
        if (point < smallest || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) {
            return false;
        }
        i += extra + 1;
    }
    return true;
}

}  // namespace ovrix::compat
