// Target collections: the input is read as a decompressed collection (the reader alone) and as
// LZMA-alone data through every form of the LZMA stream: in memory, and as a file decoded into
// a temporary file of the caller's and into one the stream makes itself. The decoded bytes are
// then read as a collection.
//
// The forms must agree: where the memory form decodes, both file forms decode to the same
// bytes; where the size is declared, a file form decodes only when the memory form does. No
// temporary file outlives its stream. The streams get a smaller output limit than the default
// so that bombs cost the fuzzer little; the limit works the same at any size.
#include "engine/recognition/OXC.h"
#include "engine/recognition/ilzmastream.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kOutputLimit = std::uint64_t{64} << 10;
constexpr unsigned kReadBinary = 12;  // what the callers pass: input and binary

// The folder of this process's input files and of the temporary files it names itself.
fs::path workFolder;
// The last path the class-made temporary file got (see mkstemp below).
std::string lastTemporaryFile;

void readCollection(std::istream& in) {
    keldra::OXC oxc;
    CCfg cfg;
    oxc.configure(cfg);
    in >> oxc;
    oxc.getTargetsName();
}

struct Decoded {
    bool good = false;
    std::string bytes;
};

Decoded contentsOf(keldra::ilzmastream& stream) {
    Decoded decoded;
    decoded.good = stream.stream().good();
    if (decoded.good) {
        decoded.bytes.assign(std::istreambuf_iterator<char>(stream.stream()), std::istreambuf_iterator<char>());
    }
    stream.close();
    return decoded;
}

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "LZMA stream forms disagree: %s\n", what);
    std::abort();
}

}  // namespace

// The stream makes its own temporary file through mkstemp; this program's definition stands in
// front of the C library's to learn the name, so that the file can be looked for afterwards.
extern "C" int mkstemp(char* pathTemplate) {
    const int fd = mkostemp(pathTemplate, 0);
    if (fd >= 0) {
        lastTemporaryFile = pathTemplate;
    }
    return fd;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char folder[] = "/tmp/ovrix-fuzz-lzma-XXXXXX";
    if (mkdtemp(folder) == nullptr) {
        std::perror("mkdtemp");
        std::abort();
    }
    workFolder = folder;
    // Removed at the end of the run, whichever way it ends normally.
    std::atexit([] { fs::remove_all(workFolder); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::istringstream plain(std::string(reinterpret_cast<const char*>(data), size));
    readCollection(plain);

    const fs::path input = workFolder / "input.lzma";
    const fs::path callerTemporary = workFolder / "decoded";
    std::ofstream(input, std::ios::binary).write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));

    Decoded memory;
    {
        keldra::ilzmastream stream(data, static_cast<unsigned int>(size), kOutputLimit);
        memory = contentsOf(stream);
    }
    Decoded callerFile;
    {
        keldra::ilzmastream stream(input.c_str(), callerTemporary.c_str(), kReadBinary, kOutputLimit);
        callerFile = contentsOf(stream);
    }
    Decoded ownFile;
    lastTemporaryFile.clear();
    {
        keldra::ilzmastream stream(input.c_str(), kReadBinary, kOutputLimit);
        ownFile = contentsOf(stream);
    }

    if (fs::exists(callerTemporary) || (!lastTemporaryFile.empty() && fs::exists(lastTemporaryFile))) {
        fail("a temporary file outlived its stream");
    }
    if (callerFile.good != ownFile.good || callerFile.bytes != ownFile.bytes) {
        fail("the two file forms");
    }
    if (memory.good && (!callerFile.good || callerFile.bytes != memory.bytes)) {
        fail("the memory form decoded, the file form not alike");
    }
    bool sizeKnown = false;
    for (std::size_t i = 5; i < 13 && i < size; ++i) {
        sizeKnown = sizeKnown || data[i] != 0xFF;
    }
    if (sizeKnown && callerFile.good && !memory.good) {
        fail("a file of declared size decoded, its memory form not");
    }
    fs::remove(input);

    if (callerFile.good) {
        std::istringstream decoded(callerFile.bytes);
        readCollection(decoded);
    }
    return 0;
}
