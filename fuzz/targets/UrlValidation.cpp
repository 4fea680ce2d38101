// URL validation and password redaction. The whole input is validated as a URL; up to a few
// dozen bytes it must be judged as the standard library's matcher judges it against the
// pattern. (The matcher backtracks through every way of cutting the host into labels: an
// address of a dozen long labels, 209 bytes, kept it busy for over 25 s.) Then
// the input's first line is taken as a URL and the rest as a message: the redacted message
// must hold none of the URL's user information, password or name (when they hold no '*', the
// mask's own byte), and a URL without user information changes nothing.
#include "common/network/UrlUserInfo.h"
#include "common/network/ValidateUrl.h"
#include "fuzz/support/FuzzBytes.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kLongestCompared = 48;

[[noreturn]] void fail(const char* what, const std::string& text) {
    std::fprintf(stderr, "%s: [%s]\n", what, text.c_str());
    std::abort();
}

// The user information of `url` as its redaction defines it: what stands before the last '@'
// of the authority (after "://", up to the first '/', '?' or '#'). Empty without an '@'.
std::string userInfoOf(const std::string& url, bool& present) {
    const std::size_t scheme = url.find("://");
    const std::size_t start = scheme == std::string::npos ? 0 : scheme + 3;
    const std::size_t end = url.find_first_of("/?#", start);
    const std::string authority = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
    const std::size_t at = authority.rfind('@');
    present = at != std::string::npos;
    return present ? authority.substr(0, at) : std::string();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string whole(reinterpret_cast<const char*>(data), size);
    const bool valid = ovrix::common_code::validateUrl(whole);
    if (size <= kLongestCompared) {
        static const std::regex pattern(ovrix::common_code::kUrlPattern);
        if (valid != std::regex_match(whole, pattern)) {
            fail(valid ? "accepted, but the pattern does not match" : "refused, but the pattern matches", whole);
        }
    }

    ovrix::fuzz::FuzzBytes input(data, size);
    const std::string url = input.takeLine();
    const std::vector<std::uint8_t> rest = input.rest();
    const std::string message(rest.begin(), rest.end());
    const std::string redacted = ovrix::common_code::redactUrlUserInfo(message, url);

    bool present = false;
    const std::string userInfo = userInfoOf(url, present);
    if (!present && redacted != message) {
        fail("a URL without user information changed the message", url);
    }
    const std::size_t colon = userInfo.find(':');
    const std::string secrets[] = {userInfo, userInfo.substr(0, colon),
                                   colon == std::string::npos ? std::string() : userInfo.substr(colon + 1)};
    for (const std::string& secret : secrets) {
        if (!secret.empty() && secret.find('*') == std::string::npos && redacted.find(secret) != std::string::npos) {
            fail("a secret is left in the message", url);
        }
    }
    return 0;
}
