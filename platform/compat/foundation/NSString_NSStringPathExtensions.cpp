/*
 * Path helpers over plain strings that treat trailing "/" as absent. Each one first finds the last
 * character that is not a slash and works back from there. A string made only of slashes stands
 * for the root "/".
 */
#include "platform/compat/foundation/NSString_NSStringPathExtensions.h"

std::string NSString_NSStringPathExtensions::lastPathComponent(const std::string& self) {
    const std::size_t end = self.find_last_not_of('/');
    if (end == std::string::npos) {
        return self.empty() ? std::string() : std::string("/");
    }
    const std::size_t slash = self.rfind('/', end);
    const std::size_t begin = slash == std::string::npos ? 0 : slash + 1;
    return self.substr(begin, end + 1 - begin);
}

std::string NSString_NSStringPathExtensions::pathExtension(const std::string& self) {
    const std::string component = lastPathComponent(self);
    const std::size_t dot = component.rfind('.');
    // A dot at index 0 marks a name such as ".profile", which has no extension; "a.tar.gz" gives
    // "gz".
    if (dot == std::string::npos || dot == 0) {
        return {};
    }
    return component.substr(dot + 1);
}

std::string NSString_NSStringPathExtensions::stringByAppendingPathComponent(const std::string& self,
                                                                           const std::string& component) {
    const std::size_t selfEnd = self.find_last_not_of('/');
    const std::size_t componentBegin = component.find_first_not_of('/');
    const std::size_t componentEnd = component.find_last_not_of('/');
    const std::string tail =
        componentBegin == std::string::npos ? std::string() : component.substr(componentBegin, componentEnd + 1 - componentBegin);
    if (self.empty()) {
        return tail;
    }
    const std::string head = selfEnd == std::string::npos ? std::string() : self.substr(0, selfEnd + 1);
    // Slashes are trimmed on both sides so that exactly one joins them: "/tmp/" and "/a/" give
    // "/tmp/a". A root-only `self` leaves head empty and gives "/a".
    return tail.empty() ? (head.empty() ? std::string("/") : head) : head + "/" + tail;
}

std::string NSString_NSStringPathExtensions::stringByDeletingLastPathComponent(const std::string& self) {
    const std::size_t end = self.find_last_not_of('/');
    if (end == std::string::npos) {
        return self.empty() ? std::string() : std::string("/");
    }
    const std::size_t slash = self.rfind('/', end);
    if (slash == std::string::npos) {
        return {};
    }
    // Repeated slashes before the last component are dropped as well, so "/a//b" gives "/a". When
    // only slashes come before the component, the parent is the root.
    const std::size_t parentEnd = self.find_last_not_of('/', slash);
    return parentEnd == std::string::npos ? std::string("/") : self.substr(0, parentEnd + 1);
}
