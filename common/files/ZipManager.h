#pragma once

namespace ovrix::common_code {

// Extracts a zip archive to a directory, entry by entry.
class ZipManager {
public:
    ZipManager();
    ~ZipManager();
    ZipManager(const ZipManager&) = delete;
    ZipManager& operator=(const ZipManager&) = delete;

    bool openFile(const char* path);

    // Writes every entry below `destination`. False when an entry cannot be reached, opened,
    // described or read completely, when a file cannot be written in full, or when an entry
    // would land outside the destination (an absolute name or a ".." component); the walk
    // stops there and entries already written stay. The flag is accepted and not used.
    bool unzipFile(const char* destination, bool unused);

private:
    void* _archive = nullptr;
};

}  // namespace ovrix::common_code
