// The binary serialization stream. The input is one stream; it is read into the template of
// each record kind below, and once without a template (the tree then converted to a record
// with handles), each time through a fresh reader. Whatever reads must write back to the same
// record.
#include "engine/diagnostics/StatsFrameDataEntry.h"
#include "engine/diagnostics/StatsPointCloudEvolutionEntry.h"
#include "engine/diagnostics/StatsRefInfoEntry.h"
#include "engine/serialization/BinaryInputStream.h"
#include "engine/serialization/Variant.h"
#include "fuzz/support/FuzzRecords.h"
#include "fuzz/support/RoundTrip.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <sstream>
#include <string>

namespace {

template <typename Record>
void readInto(const std::uint8_t* data, std::size_t size) {
    Record record;
    BinaryInputStream stream(data, size);
    stream >> record;
    if (stream.good()) {
        ovrix::fuzz::checkBinaryRoundTrip(record, "BinaryStream");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    readInto<keldra::InternalStats::FrameDataEntry>(data, size);
    readInto<keldra::InternalStats::PointCloudEvolutionEntry>(data, size);
    readInto<keldra::InternalStats::RefInfoEntry>(data, size);
    readInto<ovrix::fuzz::SharedRecords>(data, size);

    // The byte-stream constructor, and records converted from whatever shapes the data holds.
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    BinaryInputStream stream(in);
    stream.setTemplateMode(DeserializerStream::NoTemplate);
    Variant tree = Variant::makeComposite();
    stream >> tree;
    if (stream.good()) {
        ovrix::fuzz::SharedRecords record;
        bool taken = true;
        try {
            tree.copyTo(record, stream.getCache());
        } catch (const std::exception&) {
            // A record may refuse data; the streams report that as a failed read.
            taken = false;
        }
        if (taken) {
            ovrix::fuzz::checkBinaryRoundTrip(record, "BinaryStream");
        }
    }
    return 0;
}
