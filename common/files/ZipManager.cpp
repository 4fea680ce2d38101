#include "common/files/ZipManager.h"

#include "common/files/FileManager.h"

#include <unzip.h>

#include <cstdio>
#include <string>
#include <vector>

namespace ovrix::common_code {

namespace {

constexpr unsigned short kExtractedDirectoryMode = 0775;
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
    std::string base = destination;
    if (base.empty() || base.back() != '/') {
        base += '/';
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
        const std::string target = base + name;
        const bool isDirectory = target.back() == '/' || target.back() == '\\';
        if (isDirectory) {
            FileManager::createDirectory(target, kExtractedDirectoryMode);
        } else if (const auto slash = target.rfind('/'); slash != std::string::npos) {
            const std::string parent = target.substr(0, slash);
            if (FileManager::directoryExists(parent) == 2) {
                FileManager::createDirectory(parent, kExtractedDirectoryMode);
            }
        }
        if (isDirectory) {
            unzCloseCurrentFile(archive);
            continue;
        }
        FILE* file = fopen(target.c_str(), "wb");
        if (file == nullptr) {
            unzCloseCurrentFile(archive);
            return false;
        }
        bool copied = copyEntry(archive, file, info.uncompressed_size);
        copied = (fclose(file) == 0) && copied;
        copied = (unzCloseCurrentFile(archive) == UNZ_OK) && copied;
        if (!copied) {
            // A file that is not the entry's whole content is not left behind.
            std::remove(target.c_str());
            return false;
        }
    } while (unzGoToNextFile(archive) == UNZ_OK);
    return true;
}

}  // namespace ovrix::common_code
