/*
 * Builds the app's folder paths from the environment, with fallbacks for values that are unset or
 * empty.
 */
#include "platform/compat/foundation/NSPathUtilities.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace {

std::string homeFolder() {
    const char* home = std::getenv("HOME");
    if (home != nullptr && *home != '\0') {
        return home;
    }
    // The buffer holds the strings of the password entry. If the lookup fails, or finds no entry,
    // the home folder is "/".
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr) {
        return found->pw_dir;
    }
    return "/";
}

}  // namespace

std::string NSTemporaryDirectory() {
    const char* folder = std::getenv("TMPDIR");
    std::string path = folder != nullptr && *folder != '\0' ? folder : "/tmp";
    // `path` is never empty here, so back() is valid.
    if (path.back() != '/') {
        path += '/';
    }
    return path;
}

NSArray NSSearchPathForDirectoriesInDomains(NSSearchPathDirectory directory, NSSearchPathDomainMask domainMask,
                                            bool expandTilde) {
    if ((domainMask & NSUserDomainMask) == 0) {
        return NSArray();
    }
    std::string relative;
    switch (directory) {
    case NSDocumentDirectory:
        relative = "/Documents";
        break;
    case NSCachesDirectory:
        relative = "/Library/Caches";
        break;
    default:
        return NSArray();
    }
    if (!expandTilde) {
        return NSArray{std::string("~") + relative};
    }
    std::string home = homeFolder();
    // Trailing slashes are trimmed, e.g. HOME "/home/u/" gives "/home/u/Documents". A home of "/"
    // adds nothing, which gives "/Documents" rather than "//Documents".
    while (home.size() > 1 && home.back() == '/') {
        home.pop_back();
    }
    return NSArray{(home == "/" ? std::string() : home) + relative};
}
