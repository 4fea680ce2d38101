// The JSON input stream: the input is one document, read into the template of each record
// kind below (handles, maps and blobs included), each time through a fresh reader.
#include "engine/diagnostics/StatsFrameDataEntry.h"
#include "engine/diagnostics/StatsPointCloudEvolutionEntry.h"
#include "engine/serialization/JsonInputStream.h"
#include "fuzz/support/FuzzRecords.h"

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

namespace {

template <typename Record>
void readInto(const std::string& document) {
    std::istringstream in(document);
    JsonInputStream stream(in);
    if (stream.good()) {
        Record record;
        stream >> record;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string document(reinterpret_cast<const char*>(data), size);
    readInto<keldra::InternalStats::FrameDataEntry>(document);
    readInto<keldra::InternalStats::PointCloudEvolutionEntry>(document);
    readInto<ovrix::fuzz::SharedRecords>(document);
    return 0;
}
