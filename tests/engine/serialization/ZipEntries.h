#pragma once

// What a written archive holds, read back with minizip, and the binary stream of one value: what
// the tests of the zip stream's writers compare entries with.

#include "engine/serialization/BinaryOutputStream.h"
#include "engine/serialization/Variant.h"
#include "tests/support/Python3.h"

#include <gtest/gtest.h>

#include <unzip.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace keldra::test {

struct ArchiveEntry {
    std::string name;
    int method = -1;
    unsigned long flag = 0;  // the general-purpose flags
    unsigned long dosDate = 0;
    unsigned externalAttributes = 0;
    std::string bytes;  // inflated
};

// The entries of the archive at `path`, in archive order.
inline std::vector<ArchiveEntry> listZipEntries(const std::string& path) {
    std::vector<ArchiveEntry> entries;
    unzFile archive = unzOpen(path.c_str());
    if (!archive) {
        ADD_FAILURE() << "cannot open " << path;
        return entries;
    }
    for (int more = unzGoToFirstFile(archive); more == UNZ_OK; more = unzGoToNextFile(archive)) {
        char name[256];
        unz_file_info info{};
        unzGetCurrentFileInfo(archive, &info, name, sizeof(name), nullptr, 0, nullptr, 0);
        ArchiveEntry entry;
        entry.name = name;
        entry.method = static_cast<int>(info.compression_method);
        entry.flag = info.flag;
        entry.dosDate = info.dosDate;
        entry.externalAttributes = static_cast<unsigned>(info.external_fa);
        unzOpenCurrentFile(archive);
        char chunk[4096];
        int read = 0;
        while ((read = unzReadCurrentFile(archive, chunk, sizeof(chunk))) > 0) {
            entry.bytes.append(chunk, static_cast<std::size_t>(read));
        }
        unzCloseCurrentFile(archive);
        entries.push_back(entry);
    }
    unzClose(archive);
    return entries;
}

// The binary stream of `value` alone: what an entry holds.
inline std::string binaryOf(Variant value) {
    std::ostringstream out;
    BinaryOutputStream stream(out);
    stream.writeObject(value);
    return out.str();
}

// What Python's zipfile makes of the archive at `path`: a line per entry (its name, its method
// and whether the bytes it inflates have the recorded size), then testzip's verdict (None when
// every entry inflates to bytes of its recorded checksum); Python's own message when it fails.
inline std::string pythonZipfileReport(const std::string& path) {
    std::string quoted = "'";
    for (char character : path) {
        quoted += character == '\'' ? std::string("'\\''") : std::string(1, character);
    }
    quoted += "'";
    const std::string command =
        std::string(ovrix::test::python3Command()) +
        " -c 'import sys, zipfile\n"
        "z = zipfile.ZipFile(sys.argv[1])\n"
        "for i in z.infolist(): print(i.filename, i.compress_type, i.file_size == len(z.read(i)))\n"
        "print(z.testzip())' " +
        quoted + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return "python3 could not be started";
    }
    std::string output;
    char buffer[256];
    while (std::fgets(buffer, sizeof(buffer), pipe)) {
        output += buffer;
    }
    if (pclose(pipe) != 0) {
        output += "(python3 failed)";
    }
    return output;
}

}  // namespace keldra::test
