#pragma once

// Foundation's path operations on strings (the NSString category of path utilities), as
// functions of the string: "/a/b.c" has the last path component "b.c" and the path extension "c".

#include <string>

struct NSString_NSStringPathExtensions {
    // The part after the last "/" once trailing "/" are dropped; "/" for "/" and "" for "".
    static std::string lastPathComponent(const std::string& self);
    // The text after the last "." of the last path component, "" when it has none or the "."
    // is its first character (a hidden file's name, not an extension).
    static std::string pathExtension(const std::string& self);
    // `self` and `component` joined by one "/", without a trailing "/": "/tmp/" and "a" give
    // "/tmp/a"; an empty `self` gives `component`.
    static std::string stringByAppendingPathComponent(const std::string& self, const std::string& component);
    // `self` without its last component and the "/" before it: "/a/b/" gives "/a", "/a" gives
    // "/", "a" gives "".
    static std::string stringByDeletingLastPathComponent(const std::string& self);
};
