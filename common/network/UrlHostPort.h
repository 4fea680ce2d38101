#pragma once

#include <string>

namespace ovrix::common_code {

// Whether two absolute URLs name the same host (ASCII case ignored) and the same port (the
// scheme's default when none is written). False when either does not parse as an absolute URL,
// so a caller that sends a credential only to one server sends it nowhere in doubt.
bool haveSameHostAndPort(const std::string& url, const std::string& otherUrl);

}  // namespace ovrix::common_code
