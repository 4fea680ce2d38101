#include "common/network/UrlUserInfo.h"

namespace ovrix::common_code {

namespace {

void replaceAll(std::string& text, const std::string& secret) {
    if (secret.empty()) {
        return;
    }
    static const std::string kMask = "***";
    for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + kMask.size())) {
        text.replace(at, secret.size(), kMask);
    }
}

}  // namespace

std::string redactUrlUserInfo(const std::string& text, const std::string& url) {
    const size_t scheme = url.find("://");
    const size_t authorityStart = scheme == std::string::npos ? 0 : scheme + 3;
    const size_t authorityEnd = url.find_first_of("/?#", authorityStart);
    const std::string authority = url.substr(authorityStart, authorityEnd == std::string::npos
                                                                 ? std::string::npos
                                                                 : authorityEnd - authorityStart);
    const size_t at = authority.rfind('@');
    if (at == std::string::npos) {
        return text;
    }
    const std::string userInfo = authority.substr(0, at);
    const size_t colon = userInfo.find(':');
    std::string redacted = text;
    replaceAll(redacted, userInfo);
    if (colon != std::string::npos) {
        replaceAll(redacted, userInfo.substr(colon + 1));
    }
    replaceAll(redacted, userInfo.substr(0, colon));
    return redacted;
}

}  // namespace ovrix::common_code
