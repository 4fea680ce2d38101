#pragma once

#include "tests/engine/serialization/ByteBuilder.h"

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace keldra::test {

// Raw deflate (no zlib header), as zip members store it.
inline std::string deflated(const std::string& content) {
    z_stream zs{};
    deflateInit2(&zs, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&zs, static_cast<uLong>(content.size())), '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
    zs.avail_in = static_cast<uInt>(content.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

// A hand-made archive: one entry per (name, bytes), stored or deflated, optionally with the
// sizes in a data descriptor after the data.
struct HandEntry {
    std::string name;
    std::string content;
    bool deflate = true;
    bool descriptor = false;
    // The signature a descriptor may start with (zip writers differ).
    bool descriptorSignature = true;
};

inline std::string handMadeArchive(const std::vector<HandEntry>& entries) {
    ByteBuilder file;
    ByteBuilder central;
    for (const HandEntry& entry : entries) {
        const std::string data = entry.deflate ? deflated(entry.content) : entry.content;
        const auto crc = static_cast<std::uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(entry.content.data()), static_cast<uInt>(entry.content.size())));
        const auto local = static_cast<std::uint32_t>(file.size());
        const std::uint16_t flags = entry.descriptor ? 8 : 0;
        const std::uint16_t method = entry.deflate ? 8 : 0;
        const auto compressed = static_cast<std::uint32_t>(data.size());
        const auto uncompressed = static_cast<std::uint32_t>(entry.content.size());
        file.u32(0x04034b50).u16(20).u16(flags).u16(method).u16(0).u16(0);
        if (entry.descriptor) {
            file.u32(0).u32(0).u32(0);
        } else {
            file.u32(crc).u32(compressed).u32(uncompressed);
        }
        file.u16(static_cast<std::uint16_t>(entry.name.size())).u16(0).text(entry.name).text(data);
        if (entry.descriptor) {
            if (entry.descriptorSignature) {
                file.u32(0x08074b50);
            }
            file.u32(crc).u32(compressed).u32(uncompressed);
        }
        central.u32(0x02014b50).u16(20).u16(20).u16(flags).u16(method).u16(0).u16(0);
        central.u32(crc).u32(compressed).u32(uncompressed);
        central.u16(static_cast<std::uint16_t>(entry.name.size())).u16(0).u16(0).u16(0).u16(0).u32(0).u32(local);
        central.text(entry.name);
    }
    const auto directoryOffset = static_cast<std::uint32_t>(file.size());
    const auto count = static_cast<std::uint16_t>(entries.size());
    file.bytes(central.data());
    file.u32(0x06054b50).u16(0).u16(0).u16(count).u16(count);
    file.u32(static_cast<std::uint32_t>(central.size())).u32(directoryOffset).u16(0);
    return file.str();
}

}  // namespace keldra::test
