#pragma once

#include "engine/serialization/BinaryInputStream.h"
#include "engine/serialization/BinaryOutputStream.h"
#include "fuzz/support/Oracle.h"

#include <cstdint>
#include <sstream>
#include <string>

namespace ovrix::fuzz {

// A record that was read must write back to itself: its binary stream reads into a fresh record
// whose own stream is the same bytes. A record the format cannot represent (the writer refuses
// it) is left alone.
template <typename Record>
void checkBinaryRoundTrip(const Record& record, const char* target) {
    std::ostringstream first;
    BinaryOutputStream writer(first);
    writer << record;
    if (!writer.good()) {
        return;
    }
    const std::string bytes = first.str();
    Record again;
    BinaryInputStream reader(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    reader >> again;
    if (!reader.good()) {
        oracleFailed(target, "a record that was read and written does not read back");
    }
    std::ostringstream second;
    BinaryOutputStream rewriter(second);
    rewriter << again;
    if (!rewriter.good() || second.str() != bytes) {
        oracleFailed(target, "a record that was read and written reads back to a different record");
    }
}

}  // namespace ovrix::fuzz
