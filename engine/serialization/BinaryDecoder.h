#pragma once

#include "engine/serialization/BinaryDict.h"
#include "engine/serialization/ByteReader.h"
#include "engine/serialization/ElementShapes.h"
#include "engine/serialization/Variant.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class Serializable;
class SerializerCache;

// Reads the bytes of one binary stream (format versions 1 to 3) into a template tree. Members
// are matched by name and stored type; stored members of another type, and those the template
// lacks, are skipped; template members the stream lacks keep their values. An array without
// template elements takes one new element, made from its base template, per stored element of
// the base template's type; stored elements of another type are skipped and add nothing.
// Without a template (the NoTemplate mode of the streams) the tree takes the stored shape.
//
// A template value with a direct reader (Variant::setDirectReader) is not filled: the reader is
// called with the decoder at the value's stored bytes and reads them itself, through the
// operations below, as the template would have taken them: what it keeps and skips, the checks
// the bytes pass, the handles it resolves (in the decoder's cache, see SerializerCache) and the
// nesting depths it reports are those of reading the value into its template. A reader may
// hand any stored value to readTree instead, with the template it would have been read into.
//
// The bytes come from outside: every length, count, dictionary index and nesting level is
// checked against the bytes present, and the first one that does not fit stops the read and
// fails the decoder. A direct reader that throws a standard exception fails it too. The tree
// may then hold part of the data.
class BinaryDecoder {
public:
    // Reads `size` bytes at `data` in place (they must outlive the decoder); handles read
    // directly resolve in `cache`.
    BinaryDecoder(const unsigned char* data, std::size_t size, SerializerCache& cache);

    // The dictionary, then the root value: read into the template `root`, or, without a
    // template, as stored with type `stored`. A newer composite or array root is left unread.
    void readRoot(Variant& root, bool noTemplate, Variant::Type stored = Variant::Composite);

    bool failed() const { return _reader.failed(); }
    void fail() { _reader.fail(); }
    // Whether every byte was read.
    bool atEnd() const { return _reader.remaining() == 0 && !_reader.failed(); }
    std::uint8_t version() const { return _version; }
    const BinaryDict& dictionary() const { return _dictionary; }
    SerializerCache& cache() { return _cache; }

    // Reads the stored value of type `stored` at the cursor into `value`.
    void readTree(Variant& value, Variant::Type stored, int depth);
    // Moves past the stored value of type `type` at the cursor, as a template that lacks it does.
    void discard(Variant::Type type, int depth);

    // For direct readers.
    std::size_t position() const { return _reader.position(); }
    // Back to a position read before (a reader that turns to readTree part way).
    void rewind(std::size_t position);

    struct Container {
        std::uint32_t count = 0;
        std::size_t end = static_cast<std::size_t>(-1);
    };
    // Opens the stored array or composite at the cursor, `depth` deep: false when the decoder
    // failed. close() checks that its body ended where its header said.
    bool open(Container& container, int depth);
    void close(const Container& container);
    // In an open array, the next element's type; false when the decoder failed.
    bool elementType(Variant::Type& type);
    // The elements of the open array `array`, `depth` deep: each stored as `shape` is read by
    // `read()`, the others skipped (all of them without a shape), until the decoder fails.
    template <typename Read>
    void forEachElementShapedAs(const Container& array, const Variant* shape, int depth, Read&& read) {
        for (std::uint32_t i = 0; i < array.count && !failed(); ++i) {
            Variant::Type type = Variant::None;
            if (!elementType(type)) {
                return;
            }
            if (shape == nullptr || type != shape->getType()) {
                discard(type, depth + 1);
            } else {
                read();
            }
        }
    }
    // In an open composite, the next member's name and stored type; null when the decoder failed.
    const BinaryDict::Entry* memberKey();
    // The members a direct reader takes, by name and stored type: one list per kind of record,
    // made once (a static), and known by its address.
    class MemberNames {
    public:
        MemberNames(std::initializer_list<std::pair<const char*, Variant::Type>> members);

    private:
        friend class BinaryDecoder;
        std::vector<std::pair<std::string, Variant::Type>> _members;
    };
    // In an open composite, the next member: its position in `names` when both its name and
    // its stored type are those of one there, otherwise -1, with its stored type in `type`;
    // -2 when the decoder failed.
    int member(const MemberNames& names, Variant::Type& type);
    bool readBool();
    std::int32_t readInt();
    std::uint32_t readUInt();
    float readFloat();
    double readDouble();
    // A stored blob as a template blob takes it: non-empty bytes replace `bytes`, empty ones keep it.
    void readBlob(std::vector<unsigned char>& bytes);
    // The shared copy of `owner`'s base template that the tree gives new elements and handle data.
    const Variant& elementShape(const Variant& owner);
    // Registers the handle data in a tree read by readTree, as a stream does after a read.
    void registerDefinitions(const Variant& tree);

    // How a shared record of one class is made and read straight from its stored composite.
    struct SharedRecord {
        std::shared_ptr<Serializable> (*make)();
        // Whether `object` is of the class.
        bool (*isOf)(const Serializable& object);
        // Reads the open composite's members into the record; false when its shape is one the
        // record reads only from a tree (the decoder then reads the composite again into the
        // template and fills the record from that).
        bool (*readMembers)(BinaryDecoder& in, Serializable& object, const Container& composite, int depth);
    };
    // The stored handle at the cursor, read into the handle template `shape` (whose base template
    // is the record's composite) and resolved as Variant::Convert<std::shared_ptr<T>> resolves
    // it after a whole read: the instance of its index, made of the record's class by the first
    // use of the index and filled from the first data stored for it; null for index 0 or an
    // instance of another class.
    std::shared_ptr<Serializable> readShared(const Variant& shape, const SharedRecord& record, int depth);

private:
    void readDictionary();
    bool enter(int depth);
    std::uint32_t readContainerHeader(bool allowSkip, bool& skipped, std::size_t& bodyEnd);
    void checkBodyEnd(std::size_t bodyEnd);
    std::uint32_t readComposite(Variant& value, int depth);
    void readArray(Variant& value, int depth);
    void readHandle(Variant& value, int depth);
    void callDirectReader(Variant& value, int depth);
    // The stored composite of a handle's data, read into a copy of `shape`'s base template.
    Variant readHandleDataTree(const Variant& shape, std::size_t start, int depth);

    ByteReader _reader;
    SerializerCache& _cache;
    bool _noTemplate = false;
    std::uint8_t _version = 3;
    BinaryDict _dictionary;
    ElementShapes _shapes;
    // Per list of member names, the position in it of each dictionary entry.
    std::vector<std::pair<const MemberNames*, std::vector<int>>> _positions;
};
