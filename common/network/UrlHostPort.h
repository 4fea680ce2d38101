#pragma once

#include <optional>
#include <string>

namespace ovrix::common_code {

// Whether two absolute URLs name the same host (ASCII case ignored) and the same port (the
// scheme's default when none is written). False when either does not parse as an absolute URL,
// so a caller that sends a credential only to one server sends it nowhere in doubt.
bool haveSameHostAndPort(const std::string& url, const std::string& otherUrl);

// The host of an absolute URL as the transfers read it (an IPv6 address in its brackets, case as
// written); nothing when the URL does not parse.
std::optional<std::string> urlHost(const std::string& url);

}  // namespace ovrix::common_code
