// Target collections: the input is read as a decompressed collection (the reader alone) and as
// LZMA-alone data through every form of the LZMA stream: in memory, and as a file decoded into
// a temporary file of the caller's and into one the stream makes itself. The decoded bytes are
// then read as a collection.
//
// A collection that loads fits its forest: one forest count per target, the last the number of
// keypoints stored, as many as the keypoint records hold, sixteen descriptor words each; one
// keypoint record and one name per target. A collection that does not load shows nothing.
//
// The forms must agree: where the memory form decodes, both file forms decode to the same
// bytes; where the size is declared, a file form decodes only when the memory form does. No
// temporary file outlives its stream. The streams get a smaller output limit than the default
// so that bombs cost the fuzzer little; the limit works the same at any size.
#include "engine/recognition/KPD.h"
#include "engine/recognition/OXC.h"
#include "engine/recognition/RandomForestOXMT.h"
#include "engine/recognition/ilzmastream.h"
#include "fuzz/support/Oracle.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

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
    const std::vector<std::string> names = oxc.getTargetsName();
    if (!oxc.isGood()) {
        if (oxc.size() != 0 || !names.empty()) {
            ovrix::fuzz::oracleFailed("TargetCollection", "a collection that did not load shows targets");
        }
        return;
    }
    const std::size_t targets = oxc.targets().size();
    if (oxc.size() != targets || names.size() != targets || oxc.keypointRecords().size() != targets) {
        ovrix::fuzz::oracleFailed("TargetCollection", "a loaded collection's target counts disagree");
    }
    const std::shared_ptr<const keldra::RandomForestOXMT> forest = oxc.forest();
    if (!forest) {
        ovrix::fuzz::oracleFailed("TargetCollection", "a loaded collection has no forest");
    }
    const std::vector<unsigned>& split = forest->descriptorsSplit();
    const std::size_t keypoints = split.empty() ? 0 : split.back();
    std::size_t recorded = 0;
    for (const KPD& record : oxc.keypointRecords()) {
        recorded += record.keypoints.size();
    }
    if (split.size() != targets || forest->descriptorStore().size() != keypoints * 16 || recorded != keypoints) {
        ovrix::fuzz::oracleFailed("TargetCollection", "a loaded collection does not fit its forest's counts");
    }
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
    ovrix::fuzz::oracleFailed("TargetCollection: the LZMA stream forms disagree", what);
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
