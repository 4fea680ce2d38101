#pragma once

#include <vector>

namespace ovrix::common_code {

// Standard base64 (RFC 4648 alphabet) as found in MIME bodies.
class Base64 {
public:
    // Replaces the base64 text in `data` by the bytes it encodes. As in MIME bodies, characters
    // outside the alphabet (line breaks, blanks) are skipped, the first "=" ends the text, and
    // a last group without padding gives the bytes its characters complete (a lone sixth-bit
    // character gives none).
    static void decode(std::vector<unsigned char>& data);
};

}  // namespace ovrix::common_code
