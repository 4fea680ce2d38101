#pragma once

#include "engine/serialization/BinaryInputStream.h"
#include "engine/serialization/BinaryOutputStream.h"
#include "engine/serialization/Serializable.h"
#include "engine/serialization/SerializerCache.h"

#include <map>
#include <sstream>
#include <string>

namespace keldra::test {

// Writes `written` as one binary stream and reads that stream into `read`, as a file would carry
// it; false when the writer or the reader failed.
inline bool throughBinaryStream(const Serializable& written, Serializable& read) {
    std::ostringstream out;
    BinaryOutputStream writer(out);
    writer << written;
    if (!writer.good()) {
        return false;
    }
    std::istringstream in(out.str());
    BinaryInputStream reader(in);
    reader >> read;
    return reader.good();
}

// The members `record` writes, by key, through a fresh cache.
inline std::map<std::string, Variant> compositeOf(const Serializable& record) {
    SerializerCache cache;
    std::map<std::string, Variant> composite;
    record.toCompositeData(composite, cache);
    return composite;
}

}  // namespace keldra::test
