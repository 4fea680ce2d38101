// The JSON input stream: the input is one document, read into the template of each record
// kind below (handles, maps and blobs included). The document is parsed once; a reader whose
// read failed (which marks it) is replaced by a fresh one for the next record. A record that
// was read must write back to itself; there is no JSON writer, so the binary stream stands in.
#include "engine/diagnostics/StatsFrameDataEntry.h"
#include "engine/diagnostics/StatsPointCloudEvolutionEntry.h"
#include "engine/serialization/JsonInputStream.h"
#include "fuzz/support/FuzzRecords.h"
#include "fuzz/support/RoundTrip.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>

namespace {

class Reader {
public:
    explicit Reader(std::string document) : _document(std::move(document)) { parse(); }

    template <typename Record>
    void readInto() {
        if (!_parsed) {
            return;
        }
        if (!_stream->good()) {
            parse();
        }
        Record record;
        *_stream >> record;
        if (_stream->good()) {
            ovrix::fuzz::checkBinaryRoundTrip(record, "JsonStream");
        }
    }

private:
    void parse() {
        _in = std::make_unique<std::istringstream>(_document);
        _stream = std::make_unique<JsonInputStream>(*_in);
        _parsed = _stream->good();
    }

    std::string _document;
    std::unique_ptr<std::istringstream> _in;
    std::unique_ptr<JsonInputStream> _stream;
    bool _parsed = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Reader reader(std::string(reinterpret_cast<const char*>(data), size));
    reader.readInto<keldra::InternalStats::FrameDataEntry>();
    reader.readInto<keldra::InternalStats::PointCloudEvolutionEntry>();
    reader.readInto<ovrix::fuzz::SharedRecords>();
    return 0;
}
