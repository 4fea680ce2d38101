#pragma once

#include "tests/engine/serialization/ByteBuilder.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace keldra::test {

// Raw deflate (no zlib header), as zip members store it, of `content` followed by `zeros` zero
// bytes, which are never held whole; `crc` receives the CRC-32 of all of it.
inline std::string deflatedWithZeros(const std::string& content, std::uint64_t zeros, std::uint32_t& crc) {
    const std::string chunk(1 << 16, '\0');
    uLong sum = crc32(0, reinterpret_cast<const Bytef*>(content.data()), static_cast<uInt>(content.size()));
    z_stream zs{};
    deflateInit2(&zs, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    std::string out;
    char buffer[1 << 16];
    const auto pass = [&](const char* data, std::size_t size, int flush) {
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
        zs.avail_in = static_cast<uInt>(size);
        do {
            zs.next_out = reinterpret_cast<Bytef*>(buffer);
            zs.avail_out = sizeof buffer;
            deflate(&zs, flush);
            out.append(buffer, sizeof buffer - zs.avail_out);
        } while (zs.avail_out == 0);
    };
    pass(content.data(), content.size(), Z_NO_FLUSH);
    for (std::uint64_t left = zeros; left > 0;) {
        const std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(left, chunk.size()));
        sum = crc32(sum, reinterpret_cast<const Bytef*>(chunk.data()), static_cast<uInt>(size));
        pass(chunk.data(), size, Z_NO_FLUSH);
        left -= size;
    }
    pass(nullptr, 0, Z_FINISH);
    deflateEnd(&zs);
    crc = static_cast<std::uint32_t>(sum);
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
    // Zero bytes after the content, deflated with it (a deflated entry only).
    std::uint64_t zeros = 0;
    // The inflated size the headers state, when not the content's own.
    std::optional<std::uint32_t> statedSize = std::nullopt;
};

inline std::string handMadeArchive(const std::vector<HandEntry>& entries) {
    ByteBuilder file;
    ByteBuilder central;
    for (const HandEntry& entry : entries) {
        std::uint32_t crc = 0;
        const std::string data = entry.deflate ? deflatedWithZeros(entry.content, entry.zeros, crc) : entry.content;
        if (!entry.deflate) {
            crc = static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(entry.content.data()),
                                                   static_cast<uInt>(entry.content.size())));
        }
        const auto local = static_cast<std::uint32_t>(file.size());
        const std::uint16_t flags = entry.descriptor ? 8 : 0;
        const std::uint16_t method = entry.deflate ? 8 : 0;
        const auto compressed = static_cast<std::uint32_t>(data.size());
        const auto uncompressed =
            entry.statedSize.value_or(static_cast<std::uint32_t>(entry.content.size() + entry.zeros));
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
