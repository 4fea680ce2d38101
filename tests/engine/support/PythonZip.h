#pragma once

// Zip archives made by Python's zipfile module, so that the readers under test meet archives
// written by an independent implementation.

#include "tests/support/Python3.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace keldra::test {

struct ZipEntry {
    std::string name;
    std::string bytes;
};

// One archive to write: its path and its entries in order.
struct ZipArchive {
    std::string path;
    std::vector<ZipEntry> entries;
};

inline bool writeBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    return static_cast<bool>(out.write(bytes.data(), static_cast<std::streamsize>(bytes.size())));
}

// Writes every archive, deflated, in one run of Python (which takes a while to start); the
// entries' bytes go through files of the directory `scratch`. False when a file could not be
// written or Python failed.
inline bool writePythonZips(const std::string& scratch, const std::vector<ZipArchive>& archives) {
    // One line per archive ("A", path) and per entry ("E", name, source), fields split by tabs.
    std::string manifest;
    int sources = 0;
    for (const ZipArchive& archive : archives) {
        manifest += "A\t" + archive.path + "\n";
        for (const ZipEntry& entry : archive.entries) {
            const std::string source = scratch + "/zip-entry-" + std::to_string(sources++);
            if (!writeBytes(source, entry.bytes)) {
                return false;
            }
            manifest += "E\t" + entry.name + "\t" + source + "\n";
        }
    }
    const std::string manifestPath = scratch + "/zip-manifest";
    if (!writeBytes(manifestPath, manifest)) {
        return false;
    }
    std::string program =
        "import sys, zipfile\n"
        "archive = None\n"
        "for line in open(sys.argv[1]).read().splitlines():\n"
        "    fields = line.split('\\t')\n"
        "    if fields[0] == 'A':\n"
        "        if archive: archive.close()\n"
        "        archive = zipfile.ZipFile(fields[1], 'w', zipfile.ZIP_DEFLATED)\n"
        "    else:\n"
        "        archive.write(fields[2], arcname=fields[1])\n"
        "if archive: archive.close()\n";
    std::string python = ovrix::test::python3Command();
    std::string flag = "-c";
    std::vector<char*> argv = {python.data(), flag.data(), program.data(), const_cast<char*>(manifestPath.c_str()),
                               nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, python.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
        return false;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The offset of the first byte of `entryName`'s stored data in the archive at `path` (local
// header fields read as zipfile writes them), or -1.
inline long entryDataOffset(const std::string& archive, const std::string& entryName) {
    const std::string header = std::string("PK\x03\x04", 4);
    for (std::size_t at = archive.find(header); at != std::string::npos; at = archive.find(header, at + 1)) {
        if (at + 30 > archive.size()) {
            break;
        }
        const auto u16 = [&archive](std::size_t i) {
            return static_cast<std::size_t>(static_cast<unsigned char>(archive[i])) |
                   static_cast<std::size_t>(static_cast<unsigned char>(archive[i + 1])) << 8;
        };
        const std::size_t nameLength = u16(at + 26);
        const std::size_t extraLength = u16(at + 28);
        if (archive.compare(at + 30, nameLength, entryName) == 0) {
            return static_cast<long>(at + 30 + nameLength + extraLength);
        }
    }
    return -1;
}

}  // namespace keldra::test
