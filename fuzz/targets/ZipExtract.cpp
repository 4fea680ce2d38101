// Zip extraction: the input is an archive, extracted into a fresh folder that already holds a
// symbolic link "a" to a folder outside it and a link "f" to a file outside it. Whatever the
// archive holds, nothing may change outside the extraction folder.
#include "common/files/ZipManager.h"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

void writeFile(const fs::path& path, const char* data, std::size_t size) {
    std::ofstream out(path, std::ios::binary);
    out.write(data, static_cast<std::streamsize>(size));
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    char pattern[] = "/tmp/ovrix-fuzz-unzip-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        return 0;
    }
    const fs::path root = pattern;
    const fs::path out = root / "out";
    const fs::path outside = root / "outside";
    const fs::path outsideFile = root / "outside.txt";
    fs::create_directory(out);
    fs::create_directory(outside);
    writeFile(outsideFile, "kept", 4);
    fs::create_directory_symlink(outside, out / "a");
    fs::create_symlink(outsideFile, out / "f");
    writeFile(root / "in.zip", reinterpret_cast<const char*>(data), size);

    {
        ovrix::common_code::ZipManager zip;
        if (zip.openFile((root / "in.zip").c_str())) {
            zip.unzipFile(out.c_str(), false);
        }
    }

    std::size_t rootEntries = 0;
    for (const auto& entry : fs::directory_iterator(root)) {
        (void)entry;
        ++rootEntries;
    }
    const bool escaped = !fs::is_empty(outside) || readFile(outsideFile) != "kept" || rootEntries != 4;
    fs::remove_all(root);
    if (escaped) {
        std::fprintf(stderr, "an entry was written outside the extraction folder\n");
        std::abort();
    }
    return 0;
}
