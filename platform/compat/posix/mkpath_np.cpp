/*
 * Creates a path one prefix at a time, stopping at the first component that fails and returning
 * its errno.
 */
#include "platform/compat/posix/mkpath_np.h"

#include <cerrno>
#include <string>
#include <sys/stat.h>

namespace {

int makeOne(const std::string& dir, mode_t mode) {
    // Empty prefixes are treated as success.
    if (dir.empty()) {
        return 0;
    }
    if (mkdir(dir.c_str(), mode) == 0) {
        return 0;
    }
    // errno is saved before stat can overwrite it.
    const int err = errno;
    struct stat st {};
    if (err == EEXIST) {
        if (stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            return 0;
        }
        return ENOTDIR;
    }
    return err;
}

}  // namespace

int mkpath_np(const char* path, mode_t mode) {
    if (path == nullptr || *path == '\0') {
        return ENOENT;
    }
    const std::string full(path);
    // Searching from index 1 skips a leading slash. For "/a/b", this makes "/a" and then the full
    // "/a/b".
    for (std::string::size_type pos = full.find('/', 1); pos != std::string::npos;
         pos = full.find('/', pos + 1)) {
        if (const int err = makeOne(full.substr(0, pos), mode)) {
            return err;
        }
    }
    return makeOne(full, mode);
}
