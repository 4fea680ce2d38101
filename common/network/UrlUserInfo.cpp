/*
 * Takes the URL's authority (after "://" when present, otherwise from the start, up to the first
 * '/', '?' or '#'), splits off what precedes its last '@' as user information and masks it in the
 * text through maskSecret; a URL without '@' leaves the text unchanged.
 */
#include "common/network/UrlUserInfo.h"

#include "common/core/SecretMask.h"

namespace ovrix::common_code {

std::string redactUrlUserInfo(const std::string& text, const std::string& url) {
    const size_t scheme = url.find("://");
    const size_t authorityStart = scheme == std::string::npos ? 0 : scheme + 3;
    const size_t authorityEnd = url.find_first_of("/?#", authorityStart);
    const std::string authority = url.substr(authorityStart, authorityEnd == std::string::npos
                                                                 ? std::string::npos
                                                                 : authorityEnd - authorityStart);
    // The last '@' ends the user information, so in "a:p@ss@host" the password is "p@ss".
    const size_t at = authority.rfind('@');
    if (at == std::string::npos) {
        return text;
    }
    const std::string userInfo = authority.substr(0, at);
    const size_t colon = userInfo.find(':');
    // The whole user information first, then the password, then the name: each in one pass.
    std::string redacted = maskSecret(text, userInfo);
    if (colon != std::string::npos) {
        redacted = maskSecret(redacted, std::string_view(userInfo).substr(colon + 1));
    }
    return maskSecret(redacted, std::string_view(userInfo).substr(0, colon));
}

}  // namespace ovrix::common_code
