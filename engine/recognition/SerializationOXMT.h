#pragma once

#include "engine/serialization/LargestCollection.h"

#include <array>
#include <cstdint>
#include <iosfwd>
#include <vector>

struct KPD;

namespace keldra {

class InterestPoint;
class OXC;

// Reads one decompressed target collection into an OXC: either a tar archive (512-byte
// blocks) whose first entry holds the collection body, or the body itself, followed by the
// tar entries of the keypoint records ("kpd") and target images ("jpg"). One reader serves one
// read.
//
// The file is untrusted. Every count, length and entry size is checked against the bytes left
// (in the stream when it can tell its size, and in the entry being read) before anything is
// allocated for it, and otherwise reading grows only with the bytes actually read. A body,
// forest block, record, image or header that ends early (the end of the stream at a header
// boundary is the normal end), a negative count or length, an entry size that is no octal
// number, a record that overruns its entry, a collection longer than kLargestCollectionBytes or a
// failing stream leaves the collection not loaded.
// Nothing is thrown; the only output is the two version messages on standard output.
class SerializationOXMT {
public:
    SerializationOXMT();
    ~SerializationOXMT();
    SerializationOXMT(const SerializationOXMT&) = delete;
    SerializationOXMT& operator=(const SerializationOXMT&) = delete;

    // Passes over tar headers up to the collection's magic and reads the collection. Data
    // that is neither (no magic, no tar header) is left unread and the collection as it was.
    // A known magic empties the collection first; a version other than 5.0 prints its message
    // and leaves it empty.
    void readOXC(std::istream& in, OXC& oxc);

private:
    class Source;

    // The body after the version, then the entries; the collection is loaded when all of it
    // was read and the forest fits the records.
    bool readOXC50(Source& in, OXC& oxc);
    // The settings, the collection name (configuring the collection with them) and the targets.
    bool readClassificationOXC41(Source& in, OXC& oxc);
    // One keypoint record. A record without its magic stays empty and is still good.
    bool readKPD_OXC41(Source& in, KPD& kpd);
    // The 24 stored bytes of an interest point.
    static void readInterestPoint(const unsigned char* stored, InterestPoint& point);

    // The last tar header read.
    std::array<unsigned char, 512> header{};
    // The declared size of the entry that wraps the body; 0 for a bare body.
    std::uint64_t entrySize = 0;
    // Bytes read for a record before they are taken apart.
    std::vector<unsigned char> _scratch;
};

}  // namespace keldra
