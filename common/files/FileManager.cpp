/*
 * Implements FileManager's path and directory helpers on POSIX calls. The path-name helpers work
 * on the string alone, using the last '.' and the last '/' or '\'. The directory helpers go
 * through stat, lstat, opendir/readdir and mkpath_np. removeDirectory recurses through
 * openDirectory and itself, and ensureDirectoryExistence combines directoryExists with
 * createDirectory.
 */
#include "common/files/FileManager.h"

#include "platform/compat/posix/mkpath_np.h"

#include <sys/stat.h>
#include <unistd.h>

namespace ovrix::common_code {

namespace {

constexpr const char* kSeparators = "/\\";

}  // namespace

int FileManager::createDirectory(const std::string& path, unsigned short mode) {
    return mkpath_np(path.c_str(), static_cast<mode_t>(mode));
}

DIR* FileManager::openDirectory(const std::string& path) {
    return opendir(path.c_str());
}

int FileManager::directoryExists(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        // Any stat failure gives 2, including one where something exists but cannot be reached.
        return 2;
    }
    return S_ISDIR(st.st_mode) ? 0 : 1;
}

int FileManager::removeDirectory(const std::string& path, DirectoryRemoveOption option) {
    DIR* dir = openDirectory(path);
    if (dir == nullptr) {
        return -1;
    }
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        const std::string child = path + "/" + name;
        // lstat, so a link to a directory is left alone rather than followed.
        struct stat st {};
        if (lstat(child.c_str(), &st) != 0) {
            continue;
        }
        if (S_ISREG(st.st_mode)) {
            unlink(child.c_str());
        } else if (S_ISDIR(st.st_mode)) {
            // The recursive result is dropped, so a subdirectory that cannot be emptied or removed
            // is not reported here.
            removeDirectory(child, RemoveDirectoryItself);
        }
    }
    closedir(dir);
    if (option == RemoveDirectoryItself) {
        return rmdir(path.c_str());
    }
    // Contents have already been removed when this is returned.
    return -1;
}

void FileManager::ensureDirectoryExistence(const std::string& path) {
    // Only the "nothing there" answer creates. A file at the path is left as it is, and
    // createDirectory's result is not checked.
    if (directoryExists(path) == 2) {
        createDirectory(path, 0777);
    }
}

std::string FileManager::getFilenameFromURL(const std::string& url) {
    const auto dot = url.rfind('.');
    const auto separator = url.find_last_of(kSeparators);
    // For "dir/file.tar.gz" the last '.' comes after "tar" and the separator is at index 3, giving
    // "file.tar". For "a.b/c" the separator follows the dot, so "a.b/c" comes back whole.
    if (dot == std::string::npos || separator == std::string::npos || separator > dot) {
        return url;
    }
    return url.substr(separator + 1, dot - separator - 1);
}

std::string FileManager::getFileExtensionFromURL(const std::string& url) {
    const auto dot = url.rfind('.');
    if (dot == std::string::npos) {
        // "README" has no dot, so the whole name is returned rather than an empty extension.
        return url;
    }
    return url.substr(dot + 1);
}

std::string FileManager::getDirNameFromFilename(const std::string& filename) {
    const auto separator = filename.find_last_of(kSeparators);
    if (separator == std::string::npos) {
        return {};
    }
    return filename.substr(0, separator);
}

}  // namespace ovrix::common_code
