#pragma once

// What a written archive holds, read back with minizip, and the binary stream of one value: what
// the tests of the zip stream's writers compare entries with.

#include "engine/serialization/BinaryOutputStream.h"
#include "engine/serialization/Variant.h"

#include <gtest/gtest.h>

#include <unzip.h>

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

}  // namespace keldra::test
