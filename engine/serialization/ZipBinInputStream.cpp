#include "engine/serialization/ZipBinInputStream.h"

#include "engine/serialization/BinaryDecoder.h"
#include "engine/serialization/ByteReader.h"
#include "engine/serialization/LargestCollection.h"
#include "engine/serialization/SerializerCache.h"

#include <unzip.h>
#include <zlib.h>

#include <algorithm>
#include <exception>
#include <cstring>
#include <utility>

namespace {

constexpr std::uint32_t kEndOfDirectorySignature = 0x06054b50;
constexpr std::uint32_t kCentralHeaderSignature = 0x02014b50;
constexpr std::uint32_t kLocalHeaderSignature = 0x04034b50;
constexpr std::uint32_t kDescriptorSignature = 0x08074b50;
constexpr std::size_t kEndOfDirectorySize = 22;
constexpr std::size_t kCentralHeaderSize = 46;
constexpr std::size_t kLocalHeaderSize = 30;
constexpr std::uint16_t kStored = 0;
constexpr std::uint16_t kDeflated = 8;
constexpr unsigned kFileChunk = 64 * 1024;
constexpr std::size_t kInflateChunk = 64 * 1024;
// An entry's stated size is taken as the room to read it into up to this; a larger one grows
// with what the data really inflates to, so a false size costs no memory.
constexpr std::uint64_t kTrustedEntrySize = 64u << 20;

// Opens the archive for the length of a scope.
class OpenArchive {
public:
    explicit OpenArchive(const std::string& path) : _handle(path.empty() ? nullptr : unzOpen(path.c_str())) {}
    ~OpenArchive() {
        if (_handle) {
            unzClose(_handle);
        }
    }
    OpenArchive(const OpenArchive&) = delete;
    OpenArchive& operator=(const OpenArchive&) = delete;
    unzFile get() const { return _handle; }

private:
    unzFile _handle;
};

// No entry of an archive the engine reads holds more than a collection may: one that states a
// larger size is refused before any of it is inflated. An entry's data never inflates past the
// size it states either, so this bounds what reading an entry can cost.
bool entrySizeTaken(std::uint64_t stated) {
    return stated <= keldra::kLargestCollectionBytes;
}

// Entries a missing member would read from an empty stream: strings become empty, handles
// refer to no object; everything else keeps its template value.
void applyMissing(Variant& value) {
    if (value.getType() == Variant::String) {
        value = Variant(std::string());
    } else if (value.getType() == Variant::Handle) {
        Variant::HandleForm& handle = value.asHandle();
        handle.first = 0;
        handle.second.clear();
        if (value.baseTemplate()) {
            handle.second.emplace_back();
            handle.second.back() << *value.baseTemplate();
        }
    }
}

}  // namespace

ZipBinInputStream::ZipBinInputStream(const std::string& path) : _path(path) {}

ZipBinInputStream::ZipBinInputStream(const unsigned char* data, unsigned int size) : _data(data), _size(size) {
    locateEntries();
}

bool ZipBinInputStream::good() const {
    if (hasFailed()) {
        return false;
    }
    if (!_path.empty()) {
        return OpenArchive(_path).get() != nullptr;
    }
    return !_locations.empty();
}

bool ZipBinInputStream::has(const std::string& name) const {
    if (!_path.empty()) {
        OpenArchive archive(_path);
        return archive.get() && unzLocateFile(archive.get(), name.c_str(), 0) == UNZ_OK;
    }
    return _locations.count(name) != 0;
}

void ZipBinInputStream::addNameOfSubZipToExtract(std::string name) {
    _extractFilter.insert(std::move(name));
}

void ZipBinInputStream::locateEntries() {
    if (!_data || _size < kEndOfDirectorySize) {
        return;
    }
    std::size_t record = _size - kEndOfDirectorySize + 1;
    std::uint32_t signature = 0;
    do {
        --record;
        ByteReader::peekU32(_data, _size, record, signature);
    } while (signature != kEndOfDirectorySignature && record > 0);
    if (signature != kEndOfDirectorySignature) {
        return;
    }
    std::uint16_t entriesOnDisk = 0;
    std::uint16_t entryCount = 0;
    std::uint32_t directorySize = 0;
    std::uint32_t directoryOffset = 0;
    ByteReader::peekU16(_data, _size, record + 8, entriesOnDisk);
    ByteReader::peekU16(_data, _size, record + 10, entryCount);
    ByteReader::peekU32(_data, _size, record + 12, directorySize);
    ByteReader::peekU32(_data, _size, record + 16, directoryOffset);
    if (entryCount == 0) {
        return;
    }
    const std::uint64_t directoryEnd = std::uint64_t(directoryOffset) + directorySize;
    if (entriesOnDisk != entryCount || directoryEnd > record) {
        markFailed();
        return;
    }
    locateFiles(directoryOffset, entryCount, directoryEnd);
}

void ZipBinInputStream::locateFiles(std::uint32_t directoryOffset, std::uint32_t entryCount,
                                    std::uint64_t directoryEnd) {
    std::uint64_t offset = directoryOffset;
    for (std::uint32_t i = 0; i < entryCount; ++i) {
        std::uint64_t next = 0;
        if (!locateEntry(offset, directoryEnd, next)) {
            markFailed();
            _locations.clear();
            return;
        }
        offset = next;
    }
    if (offset != directoryEnd) {
        markFailed();
        _locations.clear();
    }
}

bool ZipBinInputStream::locateEntry(std::uint64_t central, std::uint64_t directoryEnd, std::uint64_t& next) {
    if (central + kCentralHeaderSize > directoryEnd) {
        return false;
    }
    const std::size_t a = static_cast<std::size_t>(central);
    std::uint32_t signature = 0;
    std::uint16_t nameLength = 0;
    std::uint16_t extraLength = 0;
    std::uint16_t commentLength = 0;
    std::uint32_t local = 0;
    std::uint32_t compressed = 0;
    std::uint32_t uncompressed = 0;
    FileLocation location;
    ByteReader::peekU32(_data, _size, a, signature);
    ByteReader::peekU32(_data, _size, a + 16, location.crc);
    ByteReader::peekU32(_data, _size, a + 20, compressed);
    ByteReader::peekU32(_data, _size, a + 24, uncompressed);
    ByteReader::peekU16(_data, _size, a + 28, nameLength);
    ByteReader::peekU16(_data, _size, a + 30, extraLength);
    ByteReader::peekU16(_data, _size, a + 32, commentLength);
    ByteReader::peekU32(_data, _size, a + 42, local);
    next = central + kCentralHeaderSize + nameLength + extraLength + commentLength;
    if (signature != kCentralHeaderSignature || next > directoryEnd) {
        return false;
    }
    const std::string name(reinterpret_cast<const char*>(_data + a + kCentralHeaderSize), nameLength);
    if (!name.empty() && name.back() == '/') {
        return true;
    }

    const std::size_t h = local;
    std::uint32_t localSignature = 0;
    std::uint16_t flags = 0;
    std::uint16_t localNameLength = 0;
    std::uint16_t localExtraLength = 0;
    if (std::uint64_t(h) + kLocalHeaderSize > _size) {
        return false;
    }
    ByteReader::peekU32(_data, _size, h, localSignature);
    ByteReader::peekU16(_data, _size, h + 6, flags);
    ByteReader::peekU16(_data, _size, h + 8, location.method);
    ByteReader::peekU16(_data, _size, h + 26, localNameLength);
    ByteReader::peekU16(_data, _size, h + 28, localExtraLength);
    const std::uint64_t dataOffset = std::uint64_t(h) + kLocalHeaderSize + localNameLength + localExtraLength;
    if (localSignature != kLocalHeaderSignature || localNameLength != nameLength || dataOffset > _size ||
        std::memcmp(_data + h + kLocalHeaderSize, name.data(), nameLength) != 0) {
        return false;
    }
    location.dataOffset = static_cast<std::uint32_t>(dataOffset);
    if (dataOffset + compressed > _size) {
        return false;
    }

    // The sizes come from the central directory, so finding an entry's data costs the same
    // whatever the archive holds. The local header, or the data descriptor that stands right
    // after the data (with or without its signature), must agree: anything else is a damaged
    // archive.
    const auto agreesAt = [&](std::uint64_t offset) {
        std::uint32_t crc = 0;
        std::uint32_t compressedThere = 0;
        std::uint32_t uncompressedThere = 0;
        return ByteReader::peekU32(_data, _size, offset, crc) &&
               ByteReader::peekU32(_data, _size, offset + 4, compressedThere) &&
               ByteReader::peekU32(_data, _size, offset + 8, uncompressedThere) && crc == location.crc &&
               compressedThere == compressed && uncompressedThere == uncompressed;
    };
    if (flags & 0x8) {
        const std::uint64_t descriptor = dataOffset + compressed;
        std::uint32_t first = 0;
        const bool withSignature = ByteReader::peekU32(_data, _size, descriptor, first) && first == kDescriptorSignature;
        if (!(withSignature && agreesAt(descriptor + 4)) && !agreesAt(descriptor)) {
            return false;
        }
    } else if (!agreesAt(h + 14)) {
        return false;
    }
    location.compressedSize = compressed;
    location.uncompressedSize = uncompressed;
    _locations[name] = location;
    return true;
}

bool ZipBinInputStream::fetchFromMemory(const FileLocation& location, EntryBytes& bytes) const {
    const unsigned char* source = _data + location.dataOffset;
    bytes.clear();
    if (!entrySizeTaken(location.uncompressedSize)) {
        return false;
    }
    if (location.method == kStored) {
        if (location.compressedSize != location.uncompressedSize) {
            return false;
        }
        bytes.assign(source, source + location.compressedSize);
    } else if (location.method == kDeflated) {
        z_stream stream{};
        if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) {
            return false;
        }
        stream.next_in = const_cast<unsigned char*>(source);
        stream.avail_in = static_cast<uInt>(location.compressedSize);
        // The output grows with what the data really inflates to, up to one byte past the
        // stated size (which is then known to be wrong).
        const std::uint64_t limit = location.uncompressedSize + 1;
        bytes.reserve(static_cast<std::size_t>(std::min(limit, kTrustedEntrySize)));
        int result = Z_OK;
        while (result == Z_OK) {
            const std::size_t produced = bytes.size();
            if (produced >= limit) {
                break;
            }
            const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(kInflateChunk, limit - produced));
            bytes.resize(produced + chunk);
            stream.next_out = bytes.data() + produced;
            stream.avail_out = static_cast<uInt>(chunk);
            result = inflate(&stream, Z_NO_FLUSH);
            bytes.resize(produced + (chunk - stream.avail_out));
        }
        inflateEnd(&stream);
        if (result != Z_STREAM_END || bytes.size() != location.uncompressedSize) {
            return false;
        }
    } else {
        return false;
    }
    const uLong crc = crc32(crc32(0L, Z_NULL, 0), bytes.data(), static_cast<uInt>(bytes.size()));
    return crc == location.crc;
}

bool ZipBinInputStream::fetchFromFile(const std::string& name, EntryBytes& bytes, bool& found) {
    found = unzLocateFile(_archive, name.c_str(), 0) == UNZ_OK;
    if (!found) {
        return true;
    }
    unz_file_info64 info{};
    if (unzGetCurrentFileInfo64(_archive, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK ||
        !entrySizeTaken(info.uncompressed_size) || unzOpenCurrentFile(_archive) != UNZ_OK) {
        return false;
    }
    bytes.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(info.uncompressed_size, kTrustedEntrySize)));
    int read = 0;
    // An entry that inflates past its stated size stops being read there.
    while (bytes.size() <= info.uncompressed_size) {
        const std::size_t produced = bytes.size();
        bytes.resize(produced + kFileChunk);
        read = unzReadCurrentFile(_archive, bytes.data() + produced, kFileChunk);
        bytes.resize(produced + static_cast<std::size_t>(std::max(read, 0)));
        if (read <= 0) {
            break;
        }
    }
    const int closed = unzCloseCurrentFile(_archive);
    return read == 0 && closed == UNZ_OK && bytes.size() == info.uncompressed_size;
}

bool ZipBinInputStream::fetch(const std::string& name, EntryBytes& bytes, bool& found) {
    bytes.clear();
    if (_archive) {
        return fetchFromFile(name, bytes, found);
    }
    const auto location = _locations.find(name);
    found = location != _locations.end();
    return !found || fetchFromMemory(location->second, bytes);
}

void ZipBinInputStream::parseEntry(const EntryBytes& bytes, Variant& value, SerializerCache& cache) {
    BinaryDecoder binary(bytes.data(), bytes.size(), cache);
    binary.readRoot(value, false);
    // One entry holds exactly one value; bytes left over mean the member was read with
    // another type than it was written with.
    if (binary.failed() || !binary.atEnd()) {
        markFailed();
    }
}

void ZipBinInputStream::readZipFile(Variant& value, const std::string& prefix) {
    if (hasFailed()) {
        return;
    }
    if (value.getType() == Variant::Composite) {
        auto& members = value.asComposite();
        if (members.size() == 1) {
            readZipFile(members.begin()->second, members.begin()->first + "/");
            return;
        }
        for (auto& member : members) {
            const std::string name = prefix + member.first;
            if (!_extractFilter.empty() && _extractFilter.count(name) == 0) {
                continue;
            }
            EntryBytes bytes;
            bool found = false;
            if (!fetch(name, bytes, found)) {
                markFailed();
                return;
            }
            if (!found) {
                applyMissing(member.second);
                continue;
            }
            Variant& target = member.second;
            // Handles read directly resolve where the record's are resolved: in this stream's cache.
            _tasks.enqueue([this, bytes = std::move(bytes), &target]() {
                if (!hasFailed()) {
                    parseEntry(bytes, target, _cache);
                }
            });
        }
    } else if (value.getType() == Variant::Array) {
        // New elements take the shape of the base template (one copy shared by all elements
        // until they are read), or, for a positional array without one, of the template
        // element at the same index.
        const std::vector<Variant> positional = std::as_const(value).asArray();
        value.asArray().clear();
        // The tasks fill the elements through this copy, which shares the array's payload.
        Variant array = value;
        const Variant sharedShape = array.baseTemplate() ? Variant::makeSharedCopy(*array.baseTemplate()) : Variant();
        for (std::size_t i = 0;; ++i) {
            EntryBytes bytes;
            bool found = false;
            if (!fetch(prefix + std::to_string(i), bytes, found)) {
                markFailed();
                return;
            }
            if (!found) {
                break;
            }
            array.asArray().resize(i + 1);
            Variant elementShape = sharedShape;
            if (!array.baseTemplate()) {
                if (i >= positional.size()) {
                    continue;
                }
                elementShape << positional[i];
            }
            _tasks.enqueue([this, array, i, elementShape, bytes = std::move(bytes)]() mutable {
                if (hasFailed()) {
                    return;
                }
                Variant& element = array.asArray()[i];
                element = elementShape;
                // Each element is a stream of its own; its handles resolve against its own cache.
                SerializerCache own;
                parseEntry(bytes, element, own);
                if (hasFailed()) {
                    return;
                }
                try {
                    own.registerDefinitions(element);
                } catch (const std::exception&) {
                    markFailed();
                    return;
                }
                element.setCache(own);
            });
        }
    }
}

void ZipBinInputStream::readObject(Variant& root) {
    if (hasFailed()) {
        return;
    }
    if (!_path.empty()) {
        OpenArchive archive(_path);
        if (!archive.get()) {
            return;
        }
        _archive = archive.get();
        readZipFile(root, "");
        _archive = nullptr;
    } else if (!_locations.empty()) {
        readZipFile(root, "");
    }
    _tasks.executeAsyncTasks();
}
