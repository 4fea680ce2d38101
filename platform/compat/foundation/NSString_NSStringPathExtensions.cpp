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
    if (dot == std::string::npos || dot == 0) {
        return {};
    }
    return component.substr(dot + 1);
}
