#pragma once

#include <cstddef>
#include <string>

namespace ovrix::common_code {

// Longer texts are refused without matching: the matcher recurses once per character and
// would run out of stack on very long input.
constexpr size_t kMaxUrlLength = 2048;

// True when the whole text is an acceptable public web address: "http", "https" or "ftp" in
// lower case, optional user information, then either a public IPv4 address (no private,
// loopback or link-local range, last number 1 to 254) or a lower-case host name whose
// top-level domain has two or more letters and no digit, an optional port of 2 to 5 digits and
// an optional path, query or fragment without blanks. Bytes 0xA1 to 0xFF count as letters.
// Texts longer than kMaxUrlLength are refused.
bool validateUrl(const std::string& url);

}  // namespace ovrix::common_code
