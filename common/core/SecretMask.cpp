/*
 * Masks each occurrence of the secret in one left-to-right pass: a border table is built from the
 * secret, then the text is scanned with the count of secret characters matched so far. Unmatched
 * text is copied in runs between matches.
 */
#include "common/core/SecretMask.h"

#include <cstddef>
#include <vector>

namespace ovrix::common_code {

std::string maskSecret(std::string_view text, std::string_view secret) {
    if (secret.empty() || text.size() < secret.size()) {
        return std::string(text);
    }
    // border[k]: the length of the longest proper border of the secret's first k + 1 characters.
    std::vector<std::size_t> border(secret.size(), 0);
    // The first border is always 0, so the loop starts at index 1. For "abab" the table is [0, 0,
    // 1, 2].
    for (std::size_t i = 1, k = 0; i < secret.size(); ++i) {
        while (k > 0 && secret[i] != secret[k]) {
            k = border[k - 1];
        }
        if (secret[i] == secret[k]) {
            ++k;
        }
        border[i] = k;
    }
    static constexpr std::string_view kMask = "***";
    std::string masked;
    masked.reserve(text.size());
    std::size_t copied = 0;
    std::size_t matched = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // On a mismatch, fall back to the longest border instead of rescanning text. Each text
        // character is read once.
        while (matched > 0 && text[i] != secret[matched]) {
            matched = border[matched - 1];
        }
        if (text[i] == secret[matched]) {
            ++matched;
        }
        if (matched == secret.size()) {
            const std::size_t start = i + 1 - secret.size();
            masked.append(text.substr(copied, start - copied));
            masked.append(kMask);
            copied = i + 1;
            // Resetting to 0 rather than to a border keeps matches from overlapping. With secret
            // "abab", "ababab" becomes "***ab", not two masks.
            matched = 0;
        }
    }
    masked.append(text.substr(copied));
    return masked;
}

}  // namespace ovrix::common_code
