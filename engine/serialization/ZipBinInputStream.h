#pragma once

#include "engine/serialization/AsyncTaskHandler.h"
#include "engine/serialization/DeserializerStream.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

// Reads a record from a zip archive written by ZipBinOutputStream, from a file or from
// memory, optionally limited to named entries. All needed entries are fetched first; their
// binary streams are parsed afterwards, in order, on the reading thread.
//
// Archives come from outside. In memory, every offset and size is checked against the
// buffer; sizes and CRC come from the central directory, and each entry's local header (or the
// data descriptor right after its data) must agree with it, so locating the entries is linear
// in the archive; an entry's data must inflate (or, stored, copy) to exactly its size with a
// matching CRC-32. From a file, minizip reads the entries and checks their CRC-32. Either way
// an entry that states more than kLargestCollectionBytes is refused unread, and one whose data
// runs past its stated size is refused once it does. An entry that fails, or whose binary
// stream fails, turns the stream not good() and the record is left as it was. New array
// elements share one copy of their base template until read into.
class ZipBinInputStream : public DeserializerStream {
public:
    struct FileLocation {
        std::uint32_t dataOffset = 0;
        std::uint64_t compressedSize = 0;
        std::uint64_t uncompressedSize = 0;
        std::uint16_t method = 0;
        std::uint32_t crc = 0;
    };

    explicit ZipBinInputStream(const std::string& path);
    // Locates the entries at once; the bytes must stay alive while the stream reads.
    ZipBinInputStream(const unsigned char* data, unsigned int size);

    // A file: whether it opens as an archive. Memory: whether an entry was located.
    bool good() const override;
    bool has(const std::string& name) const;
    // Once named, only the named composite members are read (array elements are not filtered).
    void addNameOfSubZipToExtract(std::string name);

    void readObject(Variant& root) override;
    void readZipFile(Variant& value, const std::string& prefix);

private:
    // An allocator that leaves new elements uninitialised: an entry's bytes are written over
    // as they inflate, never zeroed first.
    template <typename T>
    struct FilledLater : std::allocator<T> {
        template <typename U>
        struct rebind {
            using other = FilledLater<U>;
        };
        FilledLater() = default;
        template <typename U>
        FilledLater(const FilledLater<U>&) noexcept {}
        template <typename U>
        void construct(U* at) noexcept {
            ::new (static_cast<void*>(at)) U;
        }
        template <typename U, typename... Args>
        void construct(U* at, Args&&... args) {
            ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
        }
    };
    using EntryBytes = std::vector<unsigned char, FilledLater<unsigned char>>;

    void locateEntries();
    void locateFiles(std::uint32_t directoryOffset, std::uint32_t entryCount, std::uint64_t directoryEnd);
    bool locateEntry(std::uint64_t centralOffset, std::uint64_t directoryEnd, std::uint64_t& next);
    // False when the entry is there but cannot be read; `found` tells whether it is there.
    bool fetch(const std::string& name, EntryBytes& bytes, bool& found);
    bool fetchFromFile(const std::string& name, EntryBytes& bytes, bool& found);
    bool fetchFromMemory(const FileLocation& location, EntryBytes& bytes) const;
    void parseEntry(const EntryBytes& bytes, Variant& value, SerializerCache& cache);

    AsyncTaskHandler _tasks;
    const unsigned char* _data = nullptr;
    std::uint32_t _size = 0;
    std::map<std::string, FileLocation> _locations;
    std::string _path;
    void* _archive = nullptr;
    std::unordered_set<std::string> _extractFilter;
};
