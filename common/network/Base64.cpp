/*
 * Decodes Base64 text, held as bytes, back into raw bytes in place in the same vector. A 256-entry
 * table built on first use maps each character to its 6-bit value. decode shifts these values into
 * an accumulator and emits a byte whenever eight bits are ready.
 */
#include "common/network/Base64.h"

#include <array>
#include <cstdint>
#include <string>

namespace ovrix::common_code {

namespace {

constexpr int8_t kNotInAlphabet = -1;

const std::array<int8_t, 256>& decodeTable() {
    static const std::array<int8_t, 256> table = [] {
        const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::array<int8_t, 256> values{};
        // Marks every byte outside the alphabet, so decode skips line breaks, spaces and any other
        // stray byte.
        values.fill(kNotInAlphabet);
        for (size_t i = 0; i < alphabet.size(); ++i) {
            values[static_cast<unsigned char>(alphabet[i])] = static_cast<int8_t>(i);
        }
        return values;
    }();
    return table;
}

}  // namespace

void Base64::decode(std::vector<unsigned char>& data) {
    const auto& table = decodeTable();
    // Output never overtakes input (three bytes out per four characters in), so the bytes are
    // written over the front of the same vector.
    size_t out = 0;
    uint32_t bits = 0;
    int bitCount = 0;
    for (size_t in = 0; in < data.size(); ++in) {
        const unsigned char c = data[in];
        if (c == '=') {
            // The first padding character ends decoding, and everything after it is ignored.
            break;
        }
        const int8_t value = table[c];
        if (value == kNotInAlphabet) {
            continue;
        }
        // At most 13 bits are ever pending, so the 24-bit mask drops only bits already emitted.
        bits = ((bits << 6) | static_cast<uint32_t>(value)) & 0xFFFFFFu;
        bitCount += 6;
        // Example: four characters push bitCount to 6, then 12 (emit, 4 left), 10 (emit, 2 left)
        // and 8 (emit, 0 left), giving three bytes. Fewer than eight leftover bits at the end are
        // dropped.
        if (bitCount >= 8) {
            bitCount -= 8;
            data[out++] = static_cast<unsigned char>((bits >> bitCount) & 0xFFu);
        }
    }
    data.resize(out);
}

}  // namespace ovrix::common_code
