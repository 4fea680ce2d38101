/*
 * Parses URL text once, at construction, into offsets for the scheme, authority, path, query and
 * fragment. The accessors cut substrings at those offsets, and path() also removes percent
 * encoding. URLWithString checks the alphabet, the number of "#" and the shape of the scheme, and
 * returns nil on any failure. fileURLWithPath makes the path absolute, adds a trailing "/" for
 * directories and percent-encodes the path before building the text.
 */
#include "platform/compat/foundation/NSURL.h"

#include "platform/compat/foundation/NSString_NSURLUtilities.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

bool isURLCharacter(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x80 && (std::isalnum(byte) != 0 || std::strchr("-._~:/?#[]@!$&'()*+,;=%", c) != nullptr);
}

bool isSchemeCharacter(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x80 && (std::isalnum(byte) != 0 || c == '+' || c == '-' || c == '.');
}

// The length of the scheme before the first ":", 0 when the text has none; npos when the text
// before that ":" is neither a scheme nor a path segment.
std::size_t schemeLength(const std::string& text) {
    const std::size_t colon = text.find(':');
    const std::size_t delimiter = text.find_first_of("/?#");
    // A ":" that comes after the first "/", "?" or "#" belongs to a path, query or fragment, so
    // "a/b:c" has no scheme.
    if (colon == std::string::npos || (delimiter != std::string::npos && delimiter < colon)) {
        return 0;
    }
    // Text before the colon that cannot be a scheme, as in "1a:b" or ":b", makes the text invalid
    // rather than schemeless.
    if (colon == 0 || std::isalpha(static_cast<unsigned char>(text[0])) == 0) {
        return std::string::npos;
    }
    for (std::size_t i = 1; i < colon; ++i) {
        if (!isSchemeCharacter(text[i])) {
            return std::string::npos;
        }
    }
    return colon;
}

bool isFilePathCharacter(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x80 && (std::isalnum(byte) != 0 || std::strchr("-._~!$&'()*+,;=:@/", c) != nullptr);
}

// The current directory; empty when it cannot be read.
std::string currentDirectory() {
    std::vector<char> buffer(256);
    while (getcwd(buffer.data(), buffer.size()) == nullptr) {
        // The buffer doubles each time getcwd reports ERANGE, and the loop gives up at 2^20 bytes.
        if (errno != ERANGE || buffer.size() >= (std::size_t{1} << 20)) {
            return std::string();
        }
        buffer.resize(buffer.size() * 2);
    }
    return std::string(buffer.data());
}

}  // namespace

NSURL::NSURL(std::string text) : _text(std::move(text)) {
    _schemeEnd = schemeLength(_text);
    // Skips the ":" after the scheme. Without a scheme, parsing starts at 0.
    const std::size_t afterScheme = _schemeEnd == 0 ? 0 : _schemeEnd + 1;
    _fragmentBegin = std::min(_text.find('#'), _text.size());
    const std::size_t question = _text.find('?');
    // A "?" opens a query only when it comes before the fragment: "a#b?c" has no query.
    _queryBegin = question < _fragmentBegin ? question + 1 : std::string::npos;
    const std::size_t pathEnd = _queryBegin == std::string::npos ? _fragmentBegin : _queryBegin - 1;
    if (_text.compare(afterScheme, 2, "//") == 0 && afterScheme + 2 <= pathEnd) {
        _authorityBegin = afterScheme + 2;
        _pathBegin = std::min(_text.find('/', _authorityBegin), pathEnd);
    } else {
        _authorityBegin = std::string::npos;
        _pathBegin = afterScheme;
    }
}

std::shared_ptr<NSURL> NSURL::URLWithString(const std::string& URLString) {
    if (URLString.empty()) {
        return nullptr;
    }
    std::size_t hashes = 0;
    for (const char c : URLString) {
        if (!isURLCharacter(c)) {
            return nullptr;
        }
        hashes += c == '#' ? 1 : 0;
    }
    if (hashes > 1 || schemeLength(URLString) == std::string::npos) {
        return nullptr;
    }
    return std::shared_ptr<NSURL>(new NSURL(URLString));
}

std::optional<std::string> NSURL::scheme() const {
    if (_schemeEnd == 0) {
        return std::nullopt;
    }
    return _text.substr(0, _schemeEnd);
}

std::optional<std::string> NSURL::host() const {
    if (_authorityBegin == std::string::npos) {
        return std::nullopt;
    }
    // The authority runs from after "//" up to the path. User info up to the last "@" is dropped.
    // A bracketed host is then cut at "]", and any other host at the first ":" (the port), so
    // "u@[::1]:80" gives "::1".
    std::string authority = _text.substr(_authorityBegin, _pathBegin - _authorityBegin);
    const std::size_t at = authority.rfind('@');
    if (at != std::string::npos) {
        authority.erase(0, at + 1);
    }
    if (!authority.empty() && authority.front() == '[') {
        const std::size_t close = authority.find(']');
        return authority.substr(1, close == std::string::npos ? std::string::npos : close - 1);
    }
    return authority.substr(0, authority.find(':'));
}

std::optional<std::string> NSURL::path() const {
    const std::size_t pathEnd = _queryBegin == std::string::npos ? _fragmentBegin : _queryBegin - 1;
    std::string written = _text.substr(_pathBegin, pathEnd - _pathBegin);
    // A single trailing "/" is removed, but a lone "/" stays: "/a/" gives "/a".
    if (written.size() > 1 && written.back() == '/') {
        written.pop_back();
    }
    return NSString_NSURLUtilities::stringByRemovingPercentEncoding(written);
}

std::optional<std::string> NSURL::query() const {
    if (_queryBegin == std::string::npos) {
        return std::nullopt;
    }
    return _text.substr(_queryBegin, _fragmentBegin - _queryBegin);
}

std::shared_ptr<NSURL> NSURL::fileURLWithPath(const std::string& path) {
    if (path.empty()) {
        return nullptr;
    }
    std::string absolute = path;
    // A relative path is joined to the current directory with one "/". If the directory cannot be
    // read, only "/" goes in front.
    if (absolute.front() != '/') {
        std::string directory = currentDirectory();
        if (directory.empty() || directory.back() != '/') {
            directory += '/';
        }
        absolute = directory + absolute;
    }
    struct stat status {};
    // If stat fails, as for a path that does not exist, the path simply gets no trailing "/".
    if (absolute.back() != '/' && stat(absolute.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
        absolute += '/';
    }
    static const char kHex[] = "0123456789ABCDEF";
    std::string text = "file://";
    text.reserve(text.size() + absolute.size());
    for (const char c : absolute) {
        if (isFilePathCharacter(c)) {
            text += c;
        } else {
            const auto byte = static_cast<unsigned char>(c);
            text += '%';
            // Each byte becomes two uppercase hex digits, so a space turns into "%20".
            text += kHex[byte >> 4];
            text += kHex[byte & 0x0F];
        }
    }
    return std::shared_ptr<NSURL>(new NSURL(std::move(text)));
}

bool NSURL::isFileURL() const {
    return _schemeEnd == 4 && std::equal(_text.begin(), _text.begin() + 4, "file", [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == b;
           });
}

std::optional<std::string> NSURL::fileSystemRepresentation() const {
    std::optional<std::string> decoded = path();
    // A decoded "%00" yields a NUL byte, which a C path string cannot carry.
    if (decoded && decoded->find('\0') != std::string::npos) {
        return std::nullopt;
    }
    return decoded;
}
