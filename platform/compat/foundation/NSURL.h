#pragma once

// A URL made from text. The text must be a URL reference: characters of the URL alphabet only
// (letters, digits, "-._~:/?#[]@!$&'()*+,;=" and "%"), at most one "#", and a scheme, when the
// text has one, of a letter followed by letters, digits, "+", "-" or "."; other text makes no
// URL (nil). A "%" not followed by two hexadecimal digits is kept as written: the components
// below hand it on, and decoding it is the reader's business.
//
// Immutable; any thread.

#include "platform/compat/foundation/NSObject.h"

#include <memory>
#include <optional>
#include <string>

class NSURL : public virtual NSObject {
public:
    // Nil for text that is not a URL.
    static std::shared_ptr<NSURL> URLWithString(const std::string& URLString);
    // "file://" and the path, made absolute against the current directory, with every byte
    // outside the path characters (letters, digits, "-._~!$&'()*+,;=:@/") percent-encoded, and a
    // "/" at the end when the path names a directory. Nil for an empty path.
    static std::shared_ptr<NSURL> fileURLWithPath(const std::string& path);

    // The text the URL was made from.
    const std::string& absoluteString() const { return _text; }
    // "https" of "https://example.com/a?b#c"; nil when the text has none.
    std::optional<std::string> scheme() const;
    // "example.com" (without user, port and the brackets of an IPv6 address); nil without "//".
    std::optional<std::string> host() const;
    // "/a", with its percent encoding removed and no trailing "/" (but "/" alone); nil when the
    // encoding cannot be removed.
    std::optional<std::string> path() const;
    // "b", as written, from after the first "?" to the "#"; nil when there is no "?".
    std::optional<std::string> query() const;
    // Whether the scheme is "file" (in any case).
    bool isFileURL() const;
    // The path as the file system takes it: path() of the URL; nil when there is none a file
    // system can take (its encoding cannot be removed, or it holds a NUL byte).
    std::optional<std::string> fileSystemRepresentation() const;

private:
    explicit NSURL(std::string text);

    std::string _text;
    std::size_t _schemeEnd = 0;       // length of the scheme, 0 when none
    std::size_t _authorityBegin = 0;  // after "//", or npos without an authority
    std::size_t _pathBegin = 0;
    std::size_t _queryBegin = 0;     // after "?", or npos
    std::size_t _fragmentBegin = 0;  // at "#", or the text's length
};
