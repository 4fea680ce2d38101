#pragma once

// A file of a benchmark program's own in a fresh temporary directory, both removed when the
// object goes: where benchmarks of saving and loading write and read, as the SDK does. The
// directory is made in memory (/dev/shm) where the system has it, so that a benchmark times the
// writing and reading and not the disk's writeback, which a rewrite of the same file waits for.

#include <unistd.h>

#include <cstdlib>
#include <string>

namespace ovrix::bench {

class ScratchFile {
public:
    explicit ScratchFile(const std::string& name) {
        char inMemory[] = "/dev/shm/ovrix-bench-XXXXXX";
        char onDisk[] = "/tmp/ovrix-bench-XXXXXX";
        char* pattern = mkdtemp(inMemory) != nullptr ? inMemory : mkdtemp(onDisk);
        if (pattern != nullptr) {
            _directory = pattern;
            _path = _directory + "/" + name;
        }
    }
    ~ScratchFile() {
        if (!_directory.empty()) {
            ::unlink(_path.c_str());
            ::rmdir(_directory.c_str());
        }
    }
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;

    // Empty when no temporary directory could be made.
    const std::string& path() const { return _path; }

private:
    std::string _directory;
    std::string _path;
};

}  // namespace ovrix::bench
