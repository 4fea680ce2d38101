#include "common/files/ZipManager.h"

#include "common/files/FileManager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unzip.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace ovrix::common_code {

namespace {

constexpr unsigned short kExtractedDirectoryMode = 0775;
// What fopen's "wb" gives, before the umask.
constexpr mode_t kExtractedFileMode = 0666;
constexpr unsigned kChunkSize = 4096;

// Archives come from outside; a name must not lead the write out of the destination.
bool staysInside(const std::string& name) {
    if (name.empty() || name.front() == '/') {
        return false;
    }
    std::string::size_type start = 0;
    while (start <= name.size()) {
        const auto end = name.find('/', start);
        const std::string component = name.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (component == "..") {
            return false;
        }
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return true;
}

// Copies the open entry into `file`; false on a read, CRC or write failure, and when the entry
// gives other than the `expected` bytes its header announces (the zip library skips its CRC
// check when stored data ends early).
bool copyEntry(unzFile archive, FILE* file, uLong expected) {
    std::vector<char> chunk(kChunkSize);
    uLong total = 0;
    for (;;) {
        const int read = unzReadCurrentFile(archive, chunk.data(), kChunkSize);
        if (read == 0) {
            return total == expected;
        }
        if (read < 0) {
            return false;
        }
        total += static_cast<uLong>(read);
        if (fwrite(chunk.data(), 1, static_cast<size_t>(read), file) != static_cast<size_t>(read)) {
            return false;
        }
    }
}

// A file descriptor closed with its scope; -1 holds none.
class Descriptor {
public:
    explicit Descriptor(int fd) : _fd(fd) {}
    ~Descriptor() {
        if (_fd >= 0) {
            close(_fd);
        }
    }
    Descriptor(Descriptor&& other) noexcept : _fd(std::exchange(other._fd, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        if (this != &other) {
            if (_fd >= 0) {
                close(_fd);
            }
            _fd = std::exchange(other._fd, -1);
        }
        return *this;
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    bool valid() const { return _fd >= 0; }
    int get() const { return _fd; }

private:
    int _fd;
};

// The path components of an entry name; empty and "." components name nothing.
std::vector<std::string> componentsOf(const std::string& name) {
    std::vector<std::string> components;
    std::string::size_type start = 0;
    while (start <= name.size()) {
        auto end = name.find('/', start);
        if (end == std::string::npos) {
            end = name.size();
        }
        std::string component = name.substr(start, end - start);
        if (!component.empty() && component != ".") {
            components.push_back(std::move(component));
        }
        start = end + 1;
    }
    return components;
}

// Opens the directory `components` name below `root`, creating what is missing, one level at
// a time and without following a symbolic link: a link that already stands inside the
// destination (to a place outside it, say) ends the walk instead of being entered. Invalid
// when a level cannot be made or opened.
Descriptor openDirectories(int root, const std::vector<std::string>& components) {
    Descriptor current(fcntl(root, F_DUPFD_CLOEXEC, 0));
    for (const std::string& component : components) {
        if (!current.valid()) {
            break;
        }
        mkdirat(current.get(), component.c_str(), kExtractedDirectoryMode);
        current = Descriptor(openat(current.get(), component.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    return current;
}

}  // namespace

ZipManager::ZipManager() = default;

ZipManager::~ZipManager() {
    if (_archive != nullptr) {
        unzClose(static_cast<unzFile>(_archive));
    }
}

bool ZipManager::openFile(const char* path) {
    if (_archive != nullptr) {
        unzClose(static_cast<unzFile>(_archive));
        _archive = nullptr;
    }
    unzFile archive = unzOpen(path);
    if (archive == nullptr) {
        return false;
    }
    unz_global_info info{};
    if (unzGetGlobalInfo(archive, &info) != UNZ_OK) {
        unzClose(archive);
        return false;
    }
    _archive = archive;
    return true;
}

bool ZipManager::unzipFile(const char* destination, bool /*unused*/) {
    unzFile archive = static_cast<unzFile>(_archive);
    if (archive == nullptr || destination == nullptr || unzGoToFirstFile(archive) != UNZ_OK) {
        return false;
    }
    // The destination is the caller's own path and may itself be reached through links; below
    // it, everything is opened relative to it without following any (see openDirectories).
    const std::string base = destination;
    if (!base.empty() && FileManager::directoryExists(base) == 2) {
        FileManager::createDirectory(base, kExtractedDirectoryMode);
    }
    const Descriptor root(open(base.empty() ? "/" : base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root.valid()) {
        return false;
    }
    do {
        if (unzOpenCurrentFile(archive) != UNZ_OK) {
            return false;
        }
        unz_file_info info{};
        if (unzGetCurrentFileInfo(archive, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) {
            unzCloseCurrentFile(archive);
            return false;
        }
        std::vector<char> nameBuffer(info.size_filename + 1, '\0');
        if (unzGetCurrentFileInfo(archive, &info, nameBuffer.data(), static_cast<uLong>(nameBuffer.size()), nullptr,
                                  0, nullptr, 0) != UNZ_OK) {
            unzCloseCurrentFile(archive);
            return false;
        }
        std::string name(nameBuffer.data());
        // Archives made on Windows use a backslash; only the first one is taken as a separator.
        if (const auto backslash = name.find('\\'); backslash != std::string::npos) {
            name[backslash] = '/';
        }
        if (!staysInside(name)) {
            unzCloseCurrentFile(archive);
            return false;
        }
        const bool isDirectory = name.back() == '/' || name.back() == '\\';
        // A directory entry names directories only; a file entry its directories, then the file.
        std::string directories = name;
        std::string fileName;
        if (!isDirectory) {
            const auto slash = name.rfind('/');
            directories = slash == std::string::npos ? std::string() : name.substr(0, slash);
            fileName = slash == std::string::npos ? name : name.substr(slash + 1);
        }
        const Descriptor parent = openDirectories(root.get(), componentsOf(directories));
        if (isDirectory) {
            unzCloseCurrentFile(archive);
            if (!parent.valid()) {
                return false;
            }
            continue;
        }
        // A link standing where the file goes is not followed either.
        const int fd = parent.valid() ? openat(parent.get(), fileName.c_str(),
                                               O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, kExtractedFileMode)
                                      : -1;
        FILE* file = fd >= 0 ? fdopen(fd, "wb") : nullptr;
        if (file == nullptr) {
            if (fd >= 0) {
                close(fd);
                unlinkat(parent.get(), fileName.c_str(), 0);
            }
            unzCloseCurrentFile(archive);
            return false;
        }
        bool copied = copyEntry(archive, file, info.uncompressed_size);
        copied = (fclose(file) == 0) && copied;
        copied = (unzCloseCurrentFile(archive) == UNZ_OK) && copied;
        if (!copied) {
            // A file that is not the entry's whole content is not left behind.
            unlinkat(parent.get(), fileName.c_str(), 0);
            return false;
        }
    } while (unzGoToNextFile(archive) == UNZ_OK);
    return true;
}

}  // namespace ovrix::common_code
