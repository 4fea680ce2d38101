#pragma once

#include <dirent.h>

#include <string>

namespace ovrix::common_code {

// Small file-system operations shared by the SDK core and the engine. Failures are
// reported only through the results documented per operation.
class FileManager {
public:
    enum DirectoryRemoveOption : int {
        RemoveContentsOnly = 0,
        RemoveDirectoryItself = 1,
    };

    // Creates the directory and its missing parents; 0 on success, otherwise an errno value.
    static int createDirectory(const std::string& path, unsigned short mode);
    // The caller owns (and closedir()s) the handle; null on failure.
    static DIR* openDirectory(const std::string& path);
    // 0: a directory is there; 1: something else is there; 2: nothing is there.
    static int directoryExists(const std::string& path);
    // -1 when the directory cannot be opened. Regular files go, subdirectories go with their
    // contents, links and other entries stay. Option 1 then removes the directory itself and
    // answers that removal's result; every other option answers -1.
    static int removeDirectory(const std::string& path, DirectoryRemoveOption option);
    // Creates the directory (mode 0777, parents too) when nothing exists at the path.
    static void ensureDirectoryExistence(const std::string& path);

    // Base name without extension; the whole input when there is no '.', no separator, or
    // the last separator comes after the last '.'. '/' and '\' both separate.
    static std::string getFilenameFromURL(const std::string& url);
    // Text after the last '.'; the whole input when there is none.
    static std::string getFileExtensionFromURL(const std::string& url);
    // Text before the last separator; empty when there is none.
    static std::string getDirNameFromFilename(const std::string& filename);
};

}  // namespace ovrix::common_code
