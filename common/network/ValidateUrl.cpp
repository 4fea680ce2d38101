#include "common/network/ValidateUrl.h"

#include <regex>

namespace ovrix::common_code {

namespace {

// ECMAScript grammar, matched byte by byte: \u00a1-\uffff is the byte range 0xA1 to 0xFF.
constexpr const char* kUrlPattern =
    R"(^(?:(?:https?|ftp):\/\/)(?:\S+(?::\S*)?@)?(?:(?!(?:10|127)(?:\.\d{1,3}){3})(?!(?:169\.254|192\.168)(?:\.\d{1,3}){2})(?!172\.(?:1[6-9]|2\d|3[0-1])(?:\.\d{1,3}){2})(?:[1-9]\d?|1\d\d|2[01]\d|22[0-3])(?:\.(?:1?\d{1,2}|2[0-4]\d|25[0-5])){2}(?:\.(?:[1-9]\d?|1\d\d|2[0-4]\d|25[0-4]))|(?:(?:[a-z\u00a1-\uffff0-9]-*)*[a-z\u00a1-\uffff0-9]+)(?:\.(?:[a-z\u00a1-\uffff0-9]-*)*[a-z\u00a1-\uffff0-9]+)*(?:\.(?:[a-z\u00a1-\uffff]{2,}))\.?)(?::\d{2,5})?(?:[/?#]\S*)?$)";

}  // namespace

bool validateUrl(const std::string& url) {
    if (url.size() > kMaxUrlLength) {
        return false;
    }
    // Compiled per call: it is called once per configured server address, not per request.
    const std::regex pattern(kUrlPattern);
    return std::regex_match(url, pattern);
}

}  // namespace ovrix::common_code
