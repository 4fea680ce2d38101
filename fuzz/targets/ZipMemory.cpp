// The zip serialization stream over an archive in memory: the input is the archive, read as
// a record of several members (one entry each), as a record whose single list member is a
// directory of entries, and with the extract filter.
#include "engine/diagnostics/StatsFrameDataEntry.h"
#include "engine/serialization/ZipBinInputStream.h"
#include "fuzz/support/FuzzRecords.h"

#include <cstddef>
#include <cstdint>

namespace {

template <typename Record>
void readInto(const std::uint8_t* data, std::size_t size, const char* only = nullptr) {
    ZipBinInputStream stream(data, static_cast<unsigned int>(size));
    if (only != nullptr) {
        stream.addNameOfSubZipToExtract(only);
    }
    if (stream.good()) {
        Record record;
        stream >> record;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    readInto<keldra::InternalStats::FrameDataEntry>(data, size);
    readInto<ovrix::fuzz::FrameList>(data, size);
    readInto<ovrix::fuzz::SharedRecords>(data, size, "list");
    ZipBinInputStream stream(data, static_cast<unsigned int>(size));
    stream.has("frames/0");
    return 0;
}
