#pragma once

// Foundation's URL operations on strings (the NSString category of URL utilities), as
// functions of the string.

#include <optional>
#include <string>

struct NSString_NSURLUtilities {
    // Every "%" and two hexadecimal digits replaced by the byte they give; nil when a "%" is not
    // followed by two hexadecimal digits or the bytes are not UTF-8.
    static std::optional<std::string> stringByRemovingPercentEncoding(const std::string& self);
};
