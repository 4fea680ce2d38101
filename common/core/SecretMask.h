#pragma once

#include <string>
#include <string_view>

namespace ovrix::common_code {

// `text` with every occurrence of `secret` written "***", left to right, occurrences not
// overlapping (after a match the search goes on behind it); an empty secret masks nothing. One
// pass over the text (Knuth-Morris-Pratt), so the time is linear in the text and the secret
// whatever they hold: texts come from servers and may repeat a token millions of times.
std::string maskSecret(std::string_view text, std::string_view secret);

}  // namespace ovrix::common_code
