/*
 * Writes a record or a Variant tree as a zip archive whose entries are binary streams. writeObject
 * and writeRecord both open the archive. writeObject walks the tree through writeZipFile and
 * writeEntry. writeRecord feeds the Entries encoder. Either way, each entry's bytes are gathered
 * into _raw by addEntry. deflateEntry then either deflates and writes them at once with the shared
 * compressor, or keeps them in _pending for flushPending. closeArchive flushes the kept entries
 * before closing, so entries land in the file in the order they were added. A failure marks the
 * stream failed, and the entry steps return early once it is not good().
 */
#include "engine/serialization/ZipBinOutputStream.h"

#include "engine/serialization/BinaryDecoder.h"
#include "engine/serialization/BinaryEncoder.h"
#include "engine/serialization/MemberEncoder.h"
#include "engine/serialization/Serializable.h"

#include <libdeflate.h>
#include <zip.h>

#include <limits>
#include <utility>

namespace {

// Deflates `raw` into `deflated` (sized to the compressor's bound) and takes its CRC-32; returns
// the deflated size, 0 when deflating failed.
std::size_t deflateInto(libdeflate_compressor* compressor, const std::string& raw, std::string& deflated,
                        unsigned long& crc) {
    // Sizing the output to the compressor's bound means the bytes always fit, so a return of 0 can
    // only mean deflating failed.
    deflated.resize(libdeflate_deflate_compress_bound(compressor, raw.size()));
    // The CRC is taken over the raw bytes, because the zip entry records the checksum of the
    // uncompressed data.
    crc = libdeflate_crc32(0, raw.data(), raw.size());
    return libdeflate_deflate_compress(compressor, raw.data(), raw.size(), deflated.data(), deflated.size());
}

}  // namespace

// The members of a record, each written to an entry of its own as it comes. The first waits
// for the second: a record of exactly one member is laid out as its member's value. Two
// encoders take turns, the first member's and every later one's, so that the memory of a large
// member's bytes serves the members after it.
class ZipBinOutputStream::Entries : public MemberEncoder {
public:
    // Both encoders use the stream's cache, the same one writeEntry's encoders use.
    explicit Entries(ZipBinOutputStream& stream)
        : _stream(stream), _first(stream._cache), _later(stream._cache) {}

    SerializerCache& cache() override { return _stream._cache; }

    // Only a lone member needs work here. With two or more members, every entry was already
    // written by close(), and with none there is nothing to write. For a record whose single
    // member "scene" is a composite {a, b}, the entries become "scene/a" and "scene/b".
    void finish() {
        if (_count != 1 || !_stream.good()) {
            return;
        }
        // Its value as a tree again, to lay it out as a composite's value.
        std::string bytes = _first.dictionaryBytes();
        // Reserving the value's size lets the parts be appended without the string growing again.
        bytes.reserve(bytes.size() + _first.valueSize());
        _first.forEachValuePart([&bytes](const char* part, std::size_t count) { bytes.append(part, count); });
        // The decoder gets a fresh cache of its own rather than the stream's.
        SerializerCache scratch;
        BinaryDecoder decoder(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), scratch);
        Variant value;
        decoder.readRoot(value, true, _firstType);
        // A held member that cannot be decoded again fails the whole stream, and nothing of it is
        // written.
        if (decoder.failed()) {
            _stream.markFailed();
            return;
        }
        _stream.writeZipFile(value, _firstKey + "/");
    }

protected:
    // Returns null once the stream has failed. Otherwise it remembers the member's key and type
    // for close() and hands back the encoder chosen by current(), restarted for this member.
    BinaryEncoder* open(std::string_view key, Variant::Type type) override {
        if (!_stream.good()) {
            return nullptr;
        }
        _key = key;
        _type = type;
        BinaryEncoder& encoder = current();
        encoder.restart();
        return &encoder;
    }

    // A member whose encoder failed fails the stream and is not counted. The first member's bytes
    // stay in _first unwritten. At the second member both entries are written, first the held one
    // and then the current one. Each later member writes only its own entry. For members a, b, c:
    // a is held, b writes a then b, and c writes c.
    void close() override {
        BinaryEncoder& encoder = current();
        if (encoder.failed()) {
            _stream.markFailed();
            return;
        }
        ++_count;
        if (_count == 1) {
            _firstKey = _key;
            _firstType = _type;
            return;
        }
        if (_count == 2) {
            _stream.addEntry(_firstKey, _first);
        }
        _stream.addEntry(_key, encoder);
    }

private:
    // _first is handed out only while no member has been counted, so the held bytes are never
    // restarted. Every later member reuses _later.
    BinaryEncoder& current() { return _count == 0 ? _first : _later; }

    ZipBinOutputStream& _stream;
    BinaryEncoder _first;
    BinaryEncoder _later;
    std::string _firstKey;
    Variant::Type _firstType = Variant::None;
    std::string _key;
    Variant::Type _type = Variant::None;
    int _count = 0;
};

// The archive is not opened here; each writeObject or writeRecord opens it afresh.
ZipBinOutputStream::ZipBinOutputStream(const std::string& path, Runner runner, std::size_t pendingLimit)
    : _path(path), _runner(std::move(runner)), _pendingLimit(pendingLimit) {}

// closeArchive sets _archive to null, so this closes only an archive whose write did not reach
// closeArchive.
ZipBinOutputStream::~ZipBinOutputStream() {
    if (_archive) {
        zipClose(_archive, nullptr);
    }
    if (_compressor) {
        libdeflate_free_compressor(static_cast<libdeflate_compressor*>(_compressor));
    }
}

bool ZipBinOutputStream::openArchive() {
    // APPEND_STATUS_CREATE creates the file or truncates an existing one.
    _archive = zipOpen(_path.c_str(), APPEND_STATUS_CREATE);
    if (!_archive) {
        markFailed();
        return false;
    }
    return true;
}

void ZipBinOutputStream::closeArchive() {
    // Kept entries must be deflated and written before the archive's directory is closed.
    flushPending();
    const int closed = zipClose(_archive, nullptr);
    // Cleared so that the destructor does not close it a second time.
    _archive = nullptr;
    if (closed != ZIP_OK) {
        markFailed();
    }
}

void ZipBinOutputStream::writeObject(Variant& root) {
    if (!openArchive()) {
        return;
    }
    writeZipFile(root, "");
    closeArchive();
}

// Entries are written as writeMembers emits them. finish() then lays out a record that turned out
// to have exactly one member.
void ZipBinOutputStream::writeRecord(const Serializable& record) {
    if (!openArchive()) {
        return;
    }
    Entries entries(*this);
    record.writeMembers(entries);
    entries.finish();
    closeArchive();
}

// A composite of one member recurses with that member's key plus "/" as the prefix. For example,
// {"scene": {a, b}} becomes "scene/a" and "scene/b". Array elements are named by their index, as
// in "0", "1". A value of any other type writes no entry.
void ZipBinOutputStream::writeZipFile(Variant& value, const std::string& prefix) {
    if (value.getType() == Variant::Composite) {
        auto& members = value.asComposite();
        if (members.size() == 1) {
            writeZipFile(members.begin()->second, members.begin()->first + "/");
            return;
        }
        for (auto& member : members) {
            writeEntry(prefix + member.first, member.second);
        }
    } else if (value.getType() == Variant::Array) {
        auto& elements = value.asArray();
        for (std::size_t i = 0; i < elements.size(); ++i) {
            writeEntry(prefix + std::to_string(i), elements[i]);
        }
    }
}

void ZipBinOutputStream::writeEntry(const std::string& name, Variant& value) {
    if (!good()) {
        return;
    }
    // A fresh encoder for each entry, sharing the stream's cache.
    BinaryEncoder binary(_cache);
    binary.writeTree(value);
    if (binary.failed()) {
        markFailed();
        return;
    }
    addEntry(name, binary);
}

void ZipBinOutputStream::addEntry(const std::string& name, const BinaryEncoder& stream) {
    if (!good()) {
        return;
    }
    // The entry is its dictionary bytes followed by every value part, gathered in the reused _raw
    // buffer.
    _raw = stream.dictionaryBytes();
    _raw.reserve(_raw.size() + stream.valueSize());
    stream.forEachValuePart([this](const char* bytes, std::size_t count) { _raw.append(bytes, count); });
    deflateEntry(name);
}

void ZipBinOutputStream::addEntry(const std::string& name, const std::string& bytes) {
    if (!good()) {
        return;
    }
    _raw = bytes;
    deflateEntry(name);
}

void ZipBinOutputStream::deflateEntry(const std::string& name) {
    // The archive records sizes and checksums in 32 bits.
    if (name.size() >= kMaxEntryName || _raw.size() > std::numeric_limits<unsigned>::max()) {
        markFailed();
        return;
    }
    // With a runner, the bytes are swapped into the kept entry rather than copied. Once the kept
    // total reaches the limit, everything kept so far is flushed. With a 64 MiB limit and entries
    // of 40 and 30 MiB, the second brings the total to 70 and both are deflated.
    if (_runner) {
        Pending& entry = _pending.emplace_back();
        entry.name = name;
        entry.raw.swap(_raw);
        _pendingBytes += entry.raw.size();
        if (_pendingBytes >= _pendingLimit) {
            flushPending();
        }
        return;
    }
    // The compressor is made on first use and reused for every later entry of this stream.
    if (!_compressor) {
        _compressor = libdeflate_alloc_compressor(9);
        if (!_compressor) {
            markFailed();
            return;
        }
    }
    unsigned long crc = 0;
    const std::size_t size = deflateInto(static_cast<libdeflate_compressor*>(_compressor), _raw, _deflated, crc);
    writeDeflated(name, _deflated, size, _raw.size(), crc);
}

void ZipBinOutputStream::flushPending() {
    // Swapping the entries out leaves _pending empty even when the stream has already failed, in
    // which case the kept entries are dropped unwritten.
    std::vector<Pending> pending;
    pending.swap(_pending);
    _pendingBytes = 0;
    if (pending.empty() || !good()) {
        return;
    }
    // A job leaves size 0 when it fails, which the writing below turns into a failed stream.
    const auto job = [&pending](std::size_t i) {
        Pending& entry = pending[i];
        libdeflate_compressor* compressor = libdeflate_alloc_compressor(9);
        if (!compressor) {
            return;
        }
        // Growing `deflated` can throw, and the Runner's jobs must not throw.
        try {
            entry.size = deflateInto(compressor, entry.raw, entry.deflated, entry.crc);
        } catch (...) {
            entry.size = 0;
        }
        libdeflate_free_compressor(compressor);
    };
    // A lone kept entry is deflated on the calling thread without the runner.
    if (pending.size() == 1) {
        job(0);
    } else {
        _runner(pending.size(), job);
    }
    // Entries are written in the order they were kept, and writing stops at the first failure.
    for (Pending& entry : pending) {
        if (!good()) {
            return;
        }
        writeDeflated(entry.name, entry.deflated, entry.size, entry.raw.size(), entry.crc);
        // Written entries give their memory back at once.
        std::string().swap(entry.raw);
        std::string().swap(entry.deflated);
    }
}

void ZipBinOutputStream::writeDeflated(const std::string& name, const std::string& deflated, std::size_t size,
                                       std::size_t rawSize, unsigned long crc) {
    // Written raw: the entry's deflated bytes as they are, its size and checksum given on closing.
    zip_fileinfo info{};
    // Raw mode (the last argument, 1) makes minizip store the bytes as given while recording
    // deflate at level 9. zipCloseFileInZipRaw then supplies the uncompressed size and the CRC.
    // The checks short-circuit, so the first failing call stops the rest.
    if (size == 0 || size > std::numeric_limits<unsigned>::max() ||
        zipOpenNewFileInZip2(_archive, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 9, 1) !=
            ZIP_OK ||
        zipWriteInFileInZip(_archive, deflated.data(), static_cast<unsigned>(size)) != ZIP_OK ||
        zipCloseFileInZipRaw(_archive, rawSize, crc) != ZIP_OK) {
        markFailed();
    }
}
