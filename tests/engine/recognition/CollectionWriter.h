/*
 * Builds the bytes of target collections for tests. A CollectionContents value holds the body
 * fields and the targets, and randomCollection fills one from a seed and then trains its forest.
 * bodyBytes, keypointRecordBytes and the tar helpers serialise the contents. bareCollection and
 * tarCollection join them into the two layouts, both ending with the tar end blocks. lzmaAlone and
 * withDeclaredSize wrap any of these bytes as LZMA-alone data. The split and forest arrays come
 * from the records' descriptors, so trainForest must run after the records are final.
 */
#pragma once

// Writes target collections for the tests and benchmarks: the collection body, keypoint records,
// tar entries (ustar) and LZMA-alone compression (the LZMA SDK's encoder). The engine only reads
// the format; this writer exists to make fixtures.

#include "engine/recognition/RandomForestOXMT.h"

#include <lzma/LzmaEnc.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace keldra::test {

// These are the defaults of CollectionContents::magic and KeypointRecordContents::magic; fixtures
// can overwrite either field to write a different header value.
constexpr std::uint32_t kCollectionMagic = 0xFC3E7D31u;
constexpr std::uint32_t kOldCollectionMagic = 0xFA3E7D31u;
constexpr std::uint32_t kKeypointRecordMagic = 0xA4F7C1BDu;

// Little-endian fields.
inline void putU32(std::string& out, std::uint32_t v) {
    // Least significant byte first: 0x11223344 is appended as 44 33 22 11.
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<char>(v >> (8 * i)));
    }
}
// The two's complement bits are reinterpreted, so -1 is written as FF FF FF FF.
inline void putI32(std::string& out, std::int32_t v) {
    putU32(out, static_cast<std::uint32_t>(v));
}
inline void putU16(std::string& out, std::uint16_t v) {
    out.push_back(static_cast<char>(v));
    out.push_back(static_cast<char>(v >> 8));
}
inline void putF32(std::string& out, float v) {
    // memcpy copies the float's bit pattern without type punning, and those 32 bits are then
    // written little-endian like any word.
    std::uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    putU32(out, bits);
}

// Halves as stored (binary16 bit patterns).
struct StoredKeypoint {
    // Fields are declared in the order keypointRecordBytes writes them, for 2 + 4 + 4 + 4 × 2 = 18
    // bytes per keypoint.
    std::uint16_t angle = 0;
    std::int32_t classId = 0;
    std::int32_t level = 0;
    std::uint16_t x = 0, y = 0, response = 0, size = 0;
};

// Written as angle, level, x, y, response, the five responses, then size: 2 + 4 + 6 + 10 + 2 = 24
// bytes per point.
struct StoredInterestPoint {
    std::uint16_t angle = 0;
    std::int32_t level = 0;
    std::uint16_t x = 0, y = 0, response = 0;
    std::uint16_t responses[5] = {};
    std::uint16_t size = 0;
};

struct KeypointRecordContents {
    std::uint32_t magic = kKeypointRecordMagic;
    std::int32_t width = 0, height = 0;
    std::vector<StoredKeypoint> keypoints;
    // descriptorBytes is written as given and the descriptor bytes follow it as they are, so the
    // caller must keep descriptors.size() equal to the keypoint count × descriptorBytes.
    // descriptorWords also steps through rows at this stride.
    std::int32_t descriptorBytes = 64;
    std::vector<unsigned char> descriptors;  // keypoints x descriptorBytes
    std::vector<StoredInterestPoint> interestPoints;
};

// Layout: magic, width, height, keypoint count, keypoints, descriptorBytes, raw rows, interest
// count, interest points. With 2 keypoints, 64-byte rows and 1 interest point the record is 16 +
// 36 + 4 + 128 + 4 + 24 = 212 bytes.
inline std::string keypointRecordBytes(const KeypointRecordContents& r) {
    std::string out;
    putU32(out, r.magic);
    putI32(out, r.width);
    putI32(out, r.height);
    putI32(out, static_cast<std::int32_t>(r.keypoints.size()));
    for (const StoredKeypoint& k : r.keypoints) {
        putU16(out, k.angle);
        putI32(out, k.classId);
        putI32(out, k.level);
        putU16(out, k.x);
        putU16(out, k.y);
        putU16(out, k.response);
        putU16(out, k.size);
    }
    putI32(out, r.descriptorBytes);
    // The rows carry no length of their own; only the count and descriptorBytes written before
    // them size them.
    out.append(r.descriptors.begin(), r.descriptors.end());
    putI32(out, static_cast<std::int32_t>(r.interestPoints.size()));
    for (const StoredInterestPoint& p : r.interestPoints) {
        putU16(out, p.angle);
        putI32(out, p.level);
        putU16(out, p.x);
        putU16(out, p.y);
        putU16(out, p.response);
        for (std::uint16_t h : p.responses) {
            putU16(out, h);
        }
        putU16(out, p.size);
    }
    return out;
}

struct TargetContents {
    // The name is written in the body and also names this target's tar entries, name.kpd and
    // name.jpg.
    std::string name;
    std::int32_t physicalHeight = -1;
    KeypointRecordContents record;
    std::string image;  // the "jpg" entry's bytes
};

struct CollectionContents {
    std::uint32_t magic = kCollectionMagic;
    std::int32_t major = 5, minor = 0;
    // The classification block in file order.
    std::int32_t reserved0 = 111;
    std::int32_t descriptorType = 6;
    std::int32_t octaves = 3;
    float reserved1 = 1.5f;
    std::int32_t reserved2 = 222;
    std::int32_t numCandidates = 7;
    float reserved3 = 0.25f;
    float reserved4 = 0.125f;
    std::string name = "collection";
    std::vector<TargetContents> targets;
    // The forest block; trainForest() fills it from the records.
    std::int32_t forestType = 16;
    // Both arrays stay empty until trainForest runs; bodyBytes then writes just two zero counts.
    std::vector<std::uint32_t> split, forest;
};

// Big-endian words of the first 64 bytes of every descriptor row, records in order: what the
// forest stores.
inline std::vector<unsigned> descriptorWords(const CollectionContents& contents) {
    std::vector<unsigned> words;
    for (const TargetContents& t : contents.targets) {
        const KeypointRecordContents& r = t.record;
        for (std::size_t k = 0; k < r.keypoints.size(); ++k) {
            // Rows are read at the descriptorBytes stride but only their first 64 bytes are used,
            // so each keypoint gives 16 words. Bytes 01 02 03 04 become the word 0x01020304.
            const unsigned char* row = r.descriptors.data() + k * static_cast<std::size_t>(r.descriptorBytes);
            for (int w = 0; w < 16; ++w) {
                const unsigned char* b = row + 4 * w;
                words.push_back(std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 | b[3]);
            }
        }
    }
    return words;
}

// Trains a forest of descriptor type 16 and 16 trees over the targets' descriptors and keeps its
// block.
inline void trainForest(CollectionContents& contents) {
    RandomForestOXMT forest(16, 16);
    std::vector<std::vector<unsigned>> images;
    const std::vector<unsigned> all = descriptorWords(contents);
    std::size_t at = 0;
    for (const TargetContents& t : contents.targets) {
        // This slices the flat word list back into one image per target, in the order
        // descriptorWords made it. If target 0 has 3 keypoints it takes words 0 to 47, and target
        // 1 starts at word 48.
        const std::size_t words = t.record.keypoints.size() * 16;
        images.emplace_back(all.begin() + static_cast<std::ptrdiff_t>(at),
                            all.begin() + static_cast<std::ptrdiff_t>(at + words));
        at += words;
    }
    forest.add_images(images, -1);
    // The split and forest arrays are copied out so that bodyBytes can write them after the forest
    // object is gone.
    contents.split.assign(forest.descriptorsSplit().begin(), forest.descriptorsSplit().end());
    contents.forest.assign(forest.forestArray().begin(), forest.forestArray().end());
}

// Magic, version, classification block and forest block.
inline std::string bodyBytes(const CollectionContents& contents) {
    std::string out;
    putU32(out, contents.magic);
    putI32(out, contents.major);
    putI32(out, contents.minor);
    putI32(out, contents.reserved0);
    putI32(out, contents.descriptorType);
    putI32(out, contents.octaves);
    putF32(out, contents.reserved1);
    putI32(out, contents.reserved2);
    putI32(out, contents.numCandidates);
    putF32(out, contents.reserved3);
    putF32(out, contents.reserved4);
    // Strings are an int32 length followed by the bytes, with no terminator; "collection" takes 4
    // + 10 bytes.
    putI32(out, static_cast<std::int32_t>(contents.name.size()));
    out += contents.name;
    putI32(out, static_cast<std::int32_t>(contents.targets.size()));
    // The body holds only each target's name and physical height; records and images go into the
    // tar entries from entriesOf.
    for (const TargetContents& t : contents.targets) {
        putI32(out, static_cast<std::int32_t>(t.name.size()));
        out += t.name;
        putI32(out, t.physicalHeight);
    }
    putI32(out, contents.forestType);
    // Both array counts are uint32, unlike the int32 counts elsewhere in the body.
    putU32(out, static_cast<std::uint32_t>(contents.split.size()));
    for (std::uint32_t v : contents.split) {
        putU32(out, v);
    }
    putU32(out, static_cast<std::uint32_t>(contents.forest.size()));
    for (std::uint32_t v : contents.forest) {
        putU32(out, v);
    }
    return out;
}

// A ustar header block; `magic` goes to the 6 bytes at offset 257, padded with zeros (the 2
// version bytes follow).
inline std::string tarHeader(const std::string& name, std::uint64_t size, std::string magic = "ustar") {
    // Resizing to exactly 6 bytes makes "ustar" gain one NUL, while a longer string is cut to 6.
    magic.resize(6, '\0');
    std::string h(512, '\0');
    // Names longer than 100 bytes are cut to fit the name field.
    h.replace(0, std::min<std::size_t>(name.size(), 100), name.substr(0, 100));
    // Mode, uid and gid take 7 octal digits; snprintf's NUL lands in each 8-byte field's last
    // byte.
    std::snprintf(&h[100], 8, "%07o", 0644);
    std::snprintf(&h[108], 8, "%07o", 0);
    std::snprintf(&h[116], 8, "%07o", 0);
    char sizeField[13];
    // The size is formatted in its own buffer and 12 bytes (11 digits and a NUL) are copied in; a
    // 1000-byte entry gets 00000001750.
    std::snprintf(sizeField, sizeof sizeField, "%011llo", static_cast<unsigned long long>(size));
    h.replace(124, 12, std::string(sizeField, 12));
    std::snprintf(&h[136], 12, "%011o", 0);
    // Type flag '0' marks a regular file.
    h[156] = '0';
    h.replace(257, 6, magic);
    h[263] = '0';
    h[264] = '0';
    // The checksum is summed with its own field set to spaces, so this must come after every other
    // field is filled.
    h.replace(148, 8, "        ");
    unsigned sum = 0;
    for (unsigned char c : h) {
        sum += c;
    }
    char checksum[8];
    // Six octal digits and a NUL fill 7 bytes; the eighth stays the space set above.
    std::snprintf(checksum, sizeof checksum, "%06o", sum);
    h.replace(148, 7, std::string(checksum, 7));
    return h;
}

inline std::string tarEntry(const std::string& name, const std::string& data) {
    // Data is padded to a multiple of 512. A 700-byte entry gets 324 zeros, and the outer % 512
    // gives a 1024-byte entry none instead of a full block.
    return tarHeader(name, data.size()) + data + std::string((512 - data.size() % 512) % 512, '\0');
}

inline std::string tarEnd() {
    // These are two zero blocks that end the archive.
    return std::string(1024, '\0');
}

// The targets' record and image entries, each target's record then its image.
inline std::string entriesOf(const CollectionContents& contents) {
    std::string out;
    for (const TargetContents& t : contents.targets) {
        out += tarEntry(t.name + ".kpd", keypointRecordBytes(t.record));
        out += tarEntry(t.name + ".jpg", t.image);
    }
    return out;
}

// The body without tar wrapping, its entries right behind it.
inline std::string bareCollection(const CollectionContents& contents) {
    // The body has no tar header here; the first tar header follows its last byte directly.
    return bodyBytes(contents) + entriesOf(contents) + tarEnd();
}

// A ustar archive whose first entry is the body.
inline std::string tarCollection(const CollectionContents& contents) {
    return tarEntry("collection.dat", bodyBytes(contents)) + entriesOf(contents) + tarEnd();
}

// A collection of `targets` targets of `keypoints` keypoints with random descriptors, points and
// images, its forest trained.
inline CollectionContents randomCollection(int targets, int keypoints, unsigned seed, std::size_t imageBytes = 700) {
    // mt19937 is deterministic, so one seed always gives the same contents. Any change to the
    // order of draws below changes every later value for that seed.
    std::mt19937 random(seed);
    CollectionContents contents;
    for (int t = 0; t < targets; ++t) {
        TargetContents target;
        target.name = "target" + std::to_string(t);
        target.physicalHeight = 100 + t;
        target.record.width = 640 + t;
        target.record.height = 480 - t;
        for (int k = 0; k < keypoints; ++k) {
            StoredKeypoint p;
            p.angle = static_cast<std::uint16_t>(0x3C00 + random() % 0x800);  // 1 .. 4
            p.classId = static_cast<std::int32_t>(random() % 100);
            p.level = static_cast<std::int32_t>(random() % 4);
            p.x = static_cast<std::uint16_t>(0x4000 + random() % 0x1800);
            p.y = static_cast<std::uint16_t>(0x4000 + random() % 0x1800);
            p.response = static_cast<std::uint16_t>(0x5000 + random() % 0x800);
            p.size = static_cast<std::uint16_t>(0x4800 + random() % 0x400);
            target.record.keypoints.push_back(p);
        }
        // 64 bytes per keypoint matches the default descriptorBytes and the 16 words
        // descriptorWords reads.
        target.record.descriptors.resize(static_cast<std::size_t>(keypoints) * 64);
        for (unsigned char& b : target.record.descriptors) {
            b = static_cast<unsigned char>(random());
        }
        // Integer halving: 5 keypoints give 2 interest points, and 1 keypoint gives none.
        for (int k = 0; k < keypoints / 2; ++k) {
            StoredInterestPoint p;
            p.angle = static_cast<std::uint16_t>(0x3C00 + random() % 0x800);
            p.level = static_cast<std::int32_t>(random() % 4);
            p.x = static_cast<std::uint16_t>(0x4000 + random() % 0x1800);
            p.y = static_cast<std::uint16_t>(0x4000 + random() % 0x1800);
            p.response = static_cast<std::uint16_t>(0x5000 + random() % 0x800);
            for (std::uint16_t& r : p.responses) {
                r = static_cast<std::uint16_t>(0x3800 + random() % 0x400);
            }
            p.size = static_cast<std::uint16_t>(0x4800 + random() % 0x400);
            target.record.interestPoints.push_back(p);
        }
        target.image.resize(imageBytes);
        for (char& c : target.image) {
            c = static_cast<char>(random());
        }
        contents.targets.push_back(std::move(target));
    }
    // The forest is trained last, once every target's descriptors exist.
    trainForest(contents);
    return contents;
}

namespace detail {
// The allocator handle is ignored, and the encoder's allocations go straight to malloc and free.
inline void* lzmaAlloc(void*, std::size_t size) {
    return std::malloc(size);
}
inline void lzmaFree(void*, void* address) {
    std::free(address);
}
}  // namespace detail

// LZMA-alone data: 5 property bytes, the size (all ones with `unknownSize`, the stream then
// ending with an end marker), the stream.
inline std::string lzmaAlone(const std::string& data, bool unknownSize = false, int level = 5,
                             std::uint32_t dictionary = 1 << 20) {
    ISzAlloc alloc = {detail::lzmaAlloc, detail::lzmaFree};
    CLzmaEncProps props;
    LzmaEncProps_Init(&props);
    props.level = level;
    props.dictSize = dictionary;
    // The output buffer is 1.5 × the input plus 64 KiB; any result other than SZ_OK, including a
    // full buffer, throws below.
    std::vector<unsigned char> out(data.size() + data.size() / 2 + (1 << 16));
    SizeT outSize = out.size();
    unsigned char encodedProps[5];
    SizeT propsSize = sizeof encodedProps;
    // With unknownSize the encoder is asked to write an end marker, since no length will bound the
    // stream.
    const SRes result = LzmaEncode(out.data(), &outSize, reinterpret_cast<const unsigned char*>(data.data()),
                                   data.size(), &props, encodedProps, &propsSize, unknownSize ? 1 : 0, nullptr,
                                   &alloc, &alloc);
    if (result != SZ_OK || propsSize != 5) {
        throw std::runtime_error("LZMA encoding failed");
    }
    std::string alone(reinterpret_cast<const char*>(encodedProps), 5);
    // All ones marks the size as unknown; otherwise the input length is written as 8 little-endian
    // bytes, so 700 becomes BC 02 00 00 00 00 00 00.
    const std::uint64_t size = unknownSize ? ~std::uint64_t{0} : data.size();
    for (int i = 0; i < 8; ++i) {
        alone.push_back(static_cast<char>(size >> (8 * i)));
    }
    alone.append(reinterpret_cast<const char*>(out.data()), outSize);
    return alone;
}

// Replaces the declared size (bytes 5 to 12).
inline std::string withDeclaredSize(std::string alone, std::uint64_t size) {
    // The alone data must hold at least 13 bytes. The stream is left as encoded, so the declared
    // size may then disagree with it.
    for (int i = 0; i < 8; ++i) {
        alone[5 + static_cast<std::size_t>(i)] = static_cast<char>(size >> (8 * i));
    }
    return alone;
}

}  // namespace keldra::test
