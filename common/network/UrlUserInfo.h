#pragma once

#include <string>

namespace ovrix::common_code {

// A URL's user information ("name:password@" before the host) must not reach a log line or an
// error message: every occurrence in `text` of the user information of `url`, of its password
// and of its name is replaced by "***".
std::string redactUrlUserInfo(const std::string& text, const std::string& url);

}  // namespace ovrix::common_code
