#include "common/network/ValidateUrl.h"

#include <algorithm>
#include <cstddef>
#include <string_view>

namespace ovrix::common_code {

namespace {

// A backtracking matcher of kUrlPattern tries every way of splitting the user information
// off, which is quadratic in the length (and recurses once per byte). Read as a language the
// pattern is simpler: no blank anywhere; the scheme; then the rest after the start or after
// any '@' that has a byte before it must be an address. The host of an address is the longest
// run of host bytes (letters, digits, '-', '.'), since nothing that may follow it (':', '/',
// '?', '#', the end) is one, and the runs behind different '@'s never overlap: each byte is
// looked at a bounded number of times.

using Text = std::string_view;

bool isBlank(unsigned char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

bool isDigit(unsigned char c) {
    return c >= '0' && c <= '9';
}

// What a top-level domain is made of.
bool isLetter(unsigned char c) {
    return (c >= 'a' && c <= 'z') || c >= 0xA1;
}

bool isLabelByte(unsigned char c) {
    return isLetter(c) || isDigit(c);
}

bool isHostByte(unsigned char c) {
    return isLabelByte(c) || c == '-' || c == '.';
}

// A label starts and ends with a letter or digit; hyphens may stand between.
bool isLabel(Text label) {
    return !label.empty() && isLabelByte(label.front()) && isLabelByte(label.back()) &&
           std::all_of(label.begin(), label.end(), [](unsigned char c) { return isLabelByte(c) || c == '-'; });
}

// Two or more labels, the last of two or more letters, and an optional final dot.
bool isHostName(Text host) {
    if (!host.empty() && host.back() == '.') {
        host.remove_suffix(1);
    }
    std::size_t labels = 0;
    Text last;
    for (std::size_t start = 0;;) {
        const std::size_t dot = host.find('.', start);
        last = host.substr(start, dot == Text::npos ? Text::npos : dot - start);
        if (!isLabel(last)) {
            return false;
        }
        ++labels;
        if (dot == Text::npos) {
            break;
        }
        start = dot + 1;
    }
    return labels >= 2 && last.size() >= 2 &&
           std::all_of(last.begin(), last.end(), [](unsigned char c) { return isLetter(c); });
}

int valueOf(Text digits) {
    int value = 0;
    for (const char c : digits) {
        value = value * 10 + (c - '0');
    }
    return value;
}

// The first number: 1 to 223 without a leading zero.
bool isFirstNumber(Text n) {
    return n.front() != '0' && valueOf(n) <= 223;
}

// A middle number: any one or two digits, or 100 to 255.
bool isMiddleNumber(Text n) {
    return n.size() < 3 || (n.front() != '0' && valueOf(n) <= 255);
}

// The last number: 1 to 254 without a leading zero.
bool isLastNumber(Text n) {
    return n.front() != '0' && valueOf(n) <= 254;
}

// Four dot-separated numbers of one to three digits each, public, within the ranges above.
// The pattern's look-aheads only ever see such an address, so they come down to its numbers.
bool isPublicAddress(Text host) {
    Text numbers[4];
    std::size_t at = 0;
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            if (at == host.size() || host[at] != '.') {
                return false;
            }
            ++at;
        }
        const std::size_t start = at;
        while (at < host.size() && isDigit(host[at])) {
            ++at;
        }
        numbers[i] = host.substr(start, at - start);
        if (numbers[i].empty() || numbers[i].size() > 3) {
            return false;
        }
    }
    if (at != host.size() || !isFirstNumber(numbers[0]) || !isMiddleNumber(numbers[1]) ||
        !isMiddleNumber(numbers[2]) || !isLastNumber(numbers[3])) {
        return false;
    }
    const Text a = numbers[0];
    const Text b = numbers[1];
    const bool privateRange = a == "10" || a == "127" || (a == "169" && b == "254") || (a == "192" && b == "168") ||
                              (a == "172" && b.size() == 2 && ((b[0] == '1' && b[1] >= '6') || b[0] == '2' ||
                                                               (b[0] == '3' && b[1] <= '1')));
    return !privateRange;
}

// After the host: an optional port of 2 to 5 digits, then the end or a path, query or fragment
// (whose bytes, like all others, are not blank).
bool isPortAndRest(Text rest) {
    if (!rest.empty() && rest.front() == ':') {
        std::size_t digits = 0;
        while (1 + digits < rest.size() && isDigit(rest[1 + digits])) {
            ++digits;
        }
        if (digits < 2 || digits > 5) {
            return false;
        }
        rest.remove_prefix(1 + digits);
    }
    return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

bool isAddress(Text text) {
    std::size_t end = 0;
    while (end < text.size() && isHostByte(text[end])) {
        ++end;
    }
    const Text host = text.substr(0, end);
    return (isPublicAddress(host) || isHostName(host)) && isPortAndRest(text.substr(end));
}

}  // namespace

const char* const kUrlPattern =
    R"(^(?:(?:https?|ftp):\/\/)(?:\S+(?::\S*)?@)?(?:(?!(?:10|127)(?:\.\d{1,3}){3})(?!(?:169\.254|192\.168)(?:\.\d{1,3}){2})(?!172\.(?:1[6-9]|2\d|3[0-1])(?:\.\d{1,3}){2})(?:[1-9]\d?|1\d\d|2[01]\d|22[0-3])(?:\.(?:1?\d{1,2}|2[0-4]\d|25[0-5])){2}(?:\.(?:[1-9]\d?|1\d\d|2[0-4]\d|25[0-4]))|(?:(?:[a-z\u00a1-\uffff0-9]-*)*[a-z\u00a1-\uffff0-9]+)(?:\.(?:[a-z\u00a1-\uffff0-9]-*)*[a-z\u00a1-\uffff0-9]+)*(?:\.(?:[a-z\u00a1-\uffff]{2,}))\.?)(?::\d{2,5})?(?:[/?#]\S*)?$)";

bool validateUrl(const std::string& url) {
    const Text text(url);
    if (std::any_of(text.begin(), text.end(), [](unsigned char c) { return isBlank(c); })) {
        return false;
    }
    std::size_t start = 0;
    for (const Text scheme : {Text("http://"), Text("https://"), Text("ftp://")}) {
        if (text.substr(0, scheme.size()) == scheme) {
            start = scheme.size();
        }
    }
    if (start == 0) {
        return false;
    }
    if (isAddress(text.substr(start))) {
        return true;
    }
    // User information: at least one byte, up to any '@'.
    for (std::size_t at = text.find('@', start + 1); at != Text::npos; at = text.find('@', at + 1)) {
        if (isAddress(text.substr(at + 1))) {
            return true;
        }
    }
    return false;
}

}  // namespace ovrix::common_code
