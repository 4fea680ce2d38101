// Target collections: the input is read as a decompressed collection (the reader alone) and as
// LZMA-alone data in memory (the decoder, then the reader when the data decoded).
#include "engine/recognition/OXC.h"
#include "engine/recognition/ilzmastream.h"

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

namespace {

void readCollection(std::istream& in) {
    keldra::OXC oxc;
    CCfg cfg;
    oxc.configure(cfg);
    in >> oxc;
    oxc.getTargetsName();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::istringstream decoded(std::string(reinterpret_cast<const char*>(data), size));
    readCollection(decoded);
    keldra::ilzmastream compressed(data, static_cast<unsigned int>(size));
    if (compressed.stream().good()) {
        readCollection(compressed.stream());
    }
    return 0;
}
