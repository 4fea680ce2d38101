#pragma once

#include <string>

namespace ovrix::common_code {

// True when the whole text is an acceptable public web address: "http", "https" or "ftp" in
// lower case, optional user information, then either a public IPv4 address (no private,
// loopback or link-local range, last number 1 to 254) or a lower-case host name whose
// top-level domain has two or more letters and no digit, an optional port of 2 to 5 digits and
// an optional path, query or fragment without blanks. Bytes 0xA1 to 0xFF count as letters.
//
// It accepts exactly the texts that kUrlPattern matches as a whole (blanks being the C
// locale's), in time linear in the text's length.
bool validateUrl(const std::string& url);

// The definition of an acceptable address: an ECMAScript pattern, matched byte by byte, in
// which \u00a1-\uffff stands for the bytes 0xA1 to 0xFF.
extern const char* const kUrlPattern;

}  // namespace ovrix::common_code
