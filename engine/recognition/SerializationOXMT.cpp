#include "engine/recognition/SerializationOXMT.h"

#include "engine/foundation/InterestPoint.h"
#include "engine/recognition/KPD.h"
#include "engine/recognition/OXC.h"
#include "engine/recognition/RandomForestOXMT.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <istream>
#include <limits>
#include <string>

namespace keldra {

namespace {

constexpr std::uint32_t kMagic = 0xFC3E7D31u;
constexpr std::uint32_t kOldMagic = 0xFA3E7D31u;
constexpr std::uint32_t kKeypointRecordMagic = 0xA4F7C1BDu;
constexpr std::int32_t kSupportedMajor = 5;
constexpr std::int32_t kSupportedMinor = 0;

constexpr std::size_t kBlock = 512;
constexpr std::size_t kNameField = 100;
constexpr std::size_t kSizeOffset = 124;
constexpr std::size_t kSizeField = 12;
constexpr std::size_t kMagicOffset = 257;

constexpr std::size_t kStoredKeypoint = 18;
constexpr std::size_t kStoredInterestPoint = 24;
// Bytes a target entry takes at least: its name length and physical height.
constexpr std::uint64_t kStoredTargetMinimum = 8;
// Bytes read at a time for data whose length the stream cannot vouch for.
constexpr std::size_t kReadChunk = 1 << 16;
// A keypoint's response is replaced by this, less its index, when infinite.
constexpr double kInfiniteResponseBase = 66000.0;

const char* const kTooNewMessage =
    " error reading target collection: supplied oxc file has version number %i.%i, this client supports oxc "
    "files only up to version number %i.%i\n";
const char* const kTooOldMessage =
    " error reading target collection: supplied oxc file has version number %i.%i, this client supports oxc "
    "files from version %i.%i onwards\n";

std::uint32_t u32At(const unsigned char* b) {
    return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
           static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}

std::int32_t i32At(const unsigned char* b) {
    return static_cast<std::int32_t>(u32At(b));
}

float f32At(const unsigned char* b) {
    const std::uint32_t bits = u32At(b);
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// The exact binary16 value as a single: zero and subnormals scaled by 2^-24, normal exponents
// rebiased, infinities and NaNs (mantissa kept) carried over, the sign from bit 15.
float halfAt(const unsigned char* b) {
    const std::uint32_t half = static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8;
    const std::uint32_t sign = (half >> 15) << 31;
    const std::uint32_t exponent = (half >> 10) & 0x1F;
    const std::uint32_t mantissa = half & 0x3FF;
    if (exponent == 0) {
        const float magnitude = std::ldexp(static_cast<float>(mantissa), -24);
        return sign ? -magnitude : magnitude;
    }
    const std::uint32_t bits =
        sign | (exponent == 0x1F ? 0xFFu << 23 : (exponent - 15 + 127) << 23) | mantissa << 13;
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Text up to the first zero byte of the `size` bytes at `bytes`.
std::string textOf(const unsigned char* bytes, std::size_t size) {
    const unsigned char* end = std::find(bytes, bytes + size, 0);
    return std::string(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(end - bytes));
}

// The octal digits of a tar size field up to its first zero byte (0 when empty); false when
// anything else stands there.
bool octalField(const unsigned char* field, std::size_t size, std::uint64_t& value) {
    value = 0;
    for (std::size_t i = 0; i < size && field[i] != 0; ++i) {
        if (field[i] < '0' || field[i] > '7') {
            return false;
        }
        value = value * 8 + static_cast<std::uint64_t>(field[i] - '0');
    }
    return true;
}

bool isTarHeader(const std::array<unsigned char, kBlock>& header) {
    const unsigned char* magic = header.data() + kMagicOffset;
    return std::memcmp(magic, "ustar", 6) == 0 || std::memcmp(magic, "ostar", 6) == 0;
}

// Padding behind an entry of `size` bytes up to the next block.
std::uint64_t paddingOf(std::uint64_t size) {
    return (kBlock - size % kBlock) % kBlock;
}

// The text after the last '.', the whole name when it has none.
std::string extensionOf(const std::string& name) {
    const std::size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(dot + 1);
}

}  // namespace

// The stream with the bytes read from it counted, and the bytes that may still be read: up to
// the largest collection taken, to the stream's end when the stream can tell where that is, and
// to the end of the entry being read.
class SerializationOXMT::Source {
public:
    explicit Source(std::istream& in) : _in(in) {
        if (!in.good()) {
            return;
        }
        const std::streampos here = in.tellg();
        if (here == std::streampos(-1)) {
            return;
        }
        in.seekg(0, std::ios::end);
        const std::streampos end = in.tellg();
        in.seekg(here);
        if (!in || end == std::streampos(-1) || end < here) {
            in.clear();
            in.seekg(here);
            return;
        }
        _streamKnown = true;
        _streamLeft = static_cast<std::uint64_t>(end - here);
    }

    std::istream& stream() { return _in; }

    std::uint64_t left() const {
        std::uint64_t n = _consumed < kLargestCollectionBytes ? kLargestCollectionBytes - _consumed : 0;
        if (_streamKnown) {
            n = _consumed < _streamLeft ? _streamLeft - _consumed : 0;
        }
        if (_inEntry) {
            n = std::min(n, entryLeft());
        }
        return n;
    }
    bool fits(std::uint64_t n) const { return n <= left(); }

    bool read(void* out, std::size_t n) {
        if (!fits(n)) {
            return false;
        }
        return readUpTo(out, n) == n;
    }
    bool readI32(std::int32_t& value) {
        unsigned char b[4];
        if (!read(b, sizeof b)) {
            return false;
        }
        value = i32At(b);
        return true;
    }
    // Reads what there is of `n` bytes, whatever the entry; returns the count.
    std::size_t readUpTo(void* out, std::size_t n) {
        _in.read(static_cast<char*>(out), static_cast<std::streamsize>(n));
        const auto got = static_cast<std::size_t>(_in.gcount());
        _consumed += got;
        return got;
    }
    // `n` bytes into `out`, a chunk at a time so that memory follows what was really read.
    bool readBytes(std::uint64_t n, std::vector<unsigned char>& out) {
        out.clear();
        if (!fits(n)) {
            return false;
        }
        while (out.size() < n) {
            const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(kReadChunk, n - out.size()));
            const std::size_t at = out.size();
            out.resize(at + chunk);
            if (readUpTo(out.data() + at, chunk) != chunk) {
                return false;
            }
        }
        return true;
    }
    bool skip(std::uint64_t n) {
        if (!fits(n)) {
            return false;
        }
        while (n > 0) {
            const std::uint64_t step = std::min<std::uint64_t>(n, std::numeric_limits<std::int32_t>::max());
            _in.ignore(static_cast<std::streamsize>(step));
            const auto got = static_cast<std::uint64_t>(_in.gcount());
            _consumed += got;
            if (got != step) {
                return false;
            }
            n -= step;
        }
        return true;
    }
    // Bytes that another reader took from the stream.
    void account(std::uint64_t n) { _consumed += n; }

    std::uint64_t consumed() const { return _consumed; }
    // An entry of `size` bytes from `start` (a count of bytes consumed) on.
    void beginEntry(std::uint64_t size, std::uint64_t start) {
        _inEntry = true;
        _entryEnd = start + size;
    }
    void endEntry() { _inEntry = false; }
    bool inEntry() const { return _inEntry; }
    bool overranEntry() const { return _inEntry && _consumed > _entryEnd; }
    std::uint64_t entryLeft() const { return _consumed < _entryEnd ? _entryEnd - _consumed : 0; }

private:
    std::istream& _in;
    std::uint64_t _consumed = 0;
    bool _streamKnown = false;
    std::uint64_t _streamLeft = 0;
    bool _inEntry = false;
    std::uint64_t _entryEnd = 0;
};

SerializationOXMT::SerializationOXMT() = default;

SerializationOXMT::~SerializationOXMT() = default;

void SerializationOXMT::readOXC(std::istream& in, OXC& oxc) {
    try {
        Source source(in);
        // Tar headers in front of the body are passed over one after the other; the last one
        // is the body's entry.
        bool wrapped = false;
        std::uint32_t word = 0;
        for (;;) {
            unsigned char first[4];
            if (!source.read(first, sizeof first)) {
                return;
            }
            word = u32At(first);
            if (word == kMagic || word == kOldMagic) {
                break;
            }
            std::memcpy(header.data(), first, sizeof first);
            if (!source.read(header.data() + sizeof first, kBlock - sizeof first) || !isTarHeader(header) ||
                !octalField(header.data() + kSizeOffset, kSizeField, entrySize)) {
                return;
            }
            wrapped = true;
        }
        if (wrapped) {
            source.beginEntry(entrySize, source.consumed() - sizeof word);
        }
        oxc.unload();
        oxc._major = oxc._minor = 1;
        if (word == kOldMagic) {
            std::printf(kTooOldMessage, oxc._major, oxc._minor, kSupportedMajor, kSupportedMinor);
            std::fflush(stdout);
            return;
        }
        std::int32_t major = 0, minor = 0;
        if (!source.readI32(major) || !source.readI32(minor)) {
            return;
        }
        oxc._major = major;
        oxc._minor = minor;
        if (major > kSupportedMajor || (major == kSupportedMajor && minor > kSupportedMinor)) {
            std::printf(kTooNewMessage, major, minor, kSupportedMajor, kSupportedMinor);
            std::fflush(stdout);
        } else if (major == kSupportedMajor) {
            oxc._loaded = readOXC50(source, oxc);
        } else {
            std::printf(kTooOldMessage, major, minor, kSupportedMajor, kSupportedMinor);
            std::fflush(stdout);
        }
    } catch (const std::exception&) {
        // Memory ran out for data the stream really holds: the collection stays unloaded.
        oxc._loaded = false;
    }
}

bool SerializationOXMT::readOXC50(Source& in, OXC& oxc) {
    if (!readClassificationOXC41(in, oxc)) {
        return false;
    }
    RandomForestOXMT& forest = *oxc._randomForest;
    if (!(in.stream() >> forest)) {
        return false;
    }
    in.account(4 * (3 + std::uint64_t{forest.descriptorsSplit().size()} + forest.forestArray().size()));
    if (in.consumed() > kLargestCollectionBytes) {
        return false;
    }
    if (in.inEntry()) {
        // The body must lie within its entry; what the entry holds beyond it, and the padding
        // to the next block, are passed over.
        if (in.overranEntry()) {
            return false;
        }
        const std::uint64_t rest = in.entryLeft();
        in.endEntry();
        if (!in.skip(rest + paddingOf(entrySize))) {
            return false;
        }
    }
    for (;;) {
        const std::size_t got = in.readUpTo(header.data(), kBlock);
        if (got == 0 && !in.stream().bad()) {
            break;  // the end, at a block boundary
        }
        std::uint64_t size = 0;
        if (got != kBlock || in.consumed() > kLargestCollectionBytes ||
            !octalField(header.data() + kSizeOffset, kSizeField, size)) {
            return false;
        }
        const std::string extension = extensionOf(textOf(header.data(), kNameField));
        in.beginEntry(size, in.consumed());
        if (extension == "kpd") {
            oxc._keypointRecords.emplace_back();
            if (!readKPD_OXC41(in, oxc._keypointRecords.back())) {
                return false;
            }
        } else if (extension == "jpg") {
            auto image = std::make_shared<std::vector<unsigned char>>();
            if (!in.readBytes(size, *image)) {
                return false;
            }
            oxc._images.push_back(std::move(image));
        }
        // A record may leave part of its entry unread (one without its magic: all of it).
        const std::uint64_t rest = in.entryLeft();
        in.endEntry();
        if (!in.skip(rest + paddingOf(size))) {
            return false;
        }
    }
    return forest.descriptorsSplit().size() == oxc._targets.size() && forest.setDescriptors(oxc._keypointRecords);
}

bool SerializationOXMT::readClassificationOXC41(Source& in, OXC& oxc) {
    CCfg config = oxc._config;
    unsigned char values[32];
    if (!in.read(values, sizeof values)) {
        return false;
    }
    config.reserved0 = i32At(values);
    config.descriptorType = i32At(values + 4);
    config.octaves = i32At(values + 8);
    config.reserved1 = f32At(values + 12);
    config.reserved2 = i32At(values + 16);
    config.numCandidates = i32At(values + 20);
    config.reserved3 = f32At(values + 24);
    config.reserved4 = f32At(values + 28);
    std::int32_t nameLength = 0;
    if (!in.readI32(nameLength) || nameLength < 0) {
        return false;
    }
    if (nameLength > 0) {
        if (!in.readBytes(static_cast<std::uint64_t>(nameLength), _scratch)) {
            return false;
        }
        config.name = textOf(_scratch.data(), _scratch.size());
    }
    oxc.configure(config);
    std::int32_t targets = 0;
    if (!in.readI32(targets) || targets < 0 || !in.fits(static_cast<std::uint64_t>(targets) * kStoredTargetMinimum)) {
        return false;
    }
    for (std::int32_t t = 0; t < targets; ++t) {
        OXC::Target target;
        std::int32_t length = 0;
        if (!in.readI32(length) || length < 0) {
            return false;
        }
        if (length > 0) {
            if (!in.readBytes(static_cast<std::uint64_t>(length), _scratch)) {
                return false;
            }
            target.name = textOf(_scratch.data(), _scratch.size());
        }
        if (!in.readI32(target.physicalHeight)) {
            return false;
        }
        oxc._targets.push_back(std::move(target));
    }
    return true;
}

bool SerializationOXMT::readKPD_OXC41(Source& in, KPD& kpd) {
    unsigned char fields[4];
    if (!in.read(fields, sizeof fields)) {
        return false;
    }
    if (u32At(fields) != kKeypointRecordMagic) {
        return true;
    }
    std::int32_t count = 0;
    if (!in.readI32(kpd.width) || !in.readI32(kpd.height) || !in.readI32(count) || count < 0 ||
        !in.readBytes(static_cast<std::uint64_t>(count) * kStoredKeypoint, _scratch)) {
        return false;
    }
    kpd.keypoints.resize(static_cast<std::size_t>(count));
    for (std::size_t i = 0; i < kpd.keypoints.size(); ++i) {
        const unsigned char* stored = _scratch.data() + i * kStoredKeypoint;
        InterestPoint& point = kpd.keypoints[i];
        point.angle = halfAt(stored);
        point.classId = i32At(stored + 2);
        point.level = i32At(stored + 6);
        point.coordsPixel[0] = halfAt(stored + 10);
        point.coordsPixel[1] = halfAt(stored + 12);
        const float response = halfAt(stored + 14);
        point.response = std::isinf(response) ? kInfiniteResponseBase - static_cast<double>(i) : response;
        point.size = halfAt(stored + 16);
    }
    std::int32_t descriptorBytes = 0;
    if (!in.readI32(descriptorBytes) || descriptorBytes < 0 ||
        !in.readBytes(static_cast<std::uint64_t>(count) * static_cast<std::uint64_t>(descriptorBytes), _scratch)) {
        return false;
    }
    kpd.descriptorLayer = Layer<unsigned char>(descriptorBytes, count, _scratch.empty() ? nullptr : _scratch.data(),
                                               FrameColorSpace::Grey);
    std::int32_t interestPoints = 0;
    if (!in.readI32(interestPoints) || interestPoints < 0 ||
        !in.readBytes(static_cast<std::uint64_t>(interestPoints) * kStoredInterestPoint, _scratch)) {
        return false;
    }
    kpd.interestPoints.resize(static_cast<std::size_t>(interestPoints));
    for (std::size_t i = 0; i < kpd.interestPoints.size(); ++i) {
        readInterestPoint(_scratch.data() + i * kStoredInterestPoint, kpd.interestPoints[i]);
    }
    return true;
}

void SerializationOXMT::readInterestPoint(const unsigned char* stored, InterestPoint& point) {
    point.angle = halfAt(stored);
    point.level = i32At(stored + 2);
    point.coordsPixel[0] = halfAt(stored + 6);
    point.coordsPixel[1] = halfAt(stored + 8);
    point.response = halfAt(stored + 10);
    for (std::size_t r = 0; r < point.responses.size(); ++r) {
        point.responses[r] = halfAt(stored + 12 + 2 * r);
    }
    point.size = halfAt(stored + 22);
}

std::istream& operator>>(std::istream& in, OXC& oxc) {
    SerializationOXMT reader;
    reader.readOXC(in, oxc);
    return in;
}

}  // namespace keldra
