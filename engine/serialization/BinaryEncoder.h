#pragma once

#include "engine/serialization/BinaryDict.h"
#include "engine/serialization/Serializable.h"
#include "engine/serialization/SerializerCache.h"
#include "engine/serialization/Variant.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

class BinaryEncoder;

// How values of a type are written straight to a binary encoder, with no Variant tree: a
// specialization gives the stored type (`type`) and `write(BinaryEncoder&, const T&)`, writing
// the bytes the type's Variant form would be written as, with the same effects on the pass's
// cache. Values of other types are converted to their Variant form and written from it.
template <typename T, typename Enable = void>
struct DirectEncoding {};

template <typename T, typename = void>
inline constexpr bool kDirectlyEncoded = false;
template <typename T>
inline constexpr bool kDirectlyEncoded<T, std::void_t<decltype(DirectEncoding<T>::type)>> = true;

// One value in the encoding of a binary stream (see BinaryOutputStream): its bytes, and the
// dictionary of the (member name, member type) pairs they use, numbered in order of first use.
// Values are written in one pass, from Variant trees or straight from records (MemberEncoder);
// an array or composite is opened, filled and closed, and its size, count and flag are written
// when it closes. The root value's own type is not written.
//
// A container's flag byte is set when a reader may skip its body: it neither holds the data of
// a shared object nor lies inside such data.
class BinaryEncoder {
public:
    explicit BinaryEncoder(SerializerCache& cache);

    SerializerCache& cache() { return _cache; }

    void openComposite();
    void closeComposite();
    void openArray();
    void closeArray();
    // In an open composite, the next member's key; in an open array, the next element's type.
    void memberKey(const std::string& name, Variant::Type type);
    void elementType(Variant::Type type);

    // A handle: its index, then its data, a composite with the record's members for the first
    // handle of an object in the pass and empty otherwise.
    void handleIndex(unsigned int index);
    void openHandleData();
    void closeHandleData();

    void writeBool(bool value);
    void writeInt(std::int32_t value);
    void writeUInt(std::uint32_t value);
    void writeFloat(float value);
    void writeDouble(double value);
    // Strings and blobs.
    void writeBytes(const unsigned char* bytes, std::size_t size);

    void writeTree(const Variant& value);
    // A record as a composite: its members straight (Serializable::writeMembers).
    void writeRecord(const Serializable& record);
    // The record's members into the open composite.
    void writeMembersOf(const Serializable& record);

    // A value of T: its bytes when T has a direct encoding, else its Variant form's.
    template <typename T>
    void writeValue(const T& value);
    // In an open array: the element's type, then the element.
    template <typename T>
    void writeElement(const T& value);
    // A shared record by handle, as Variant::Convert<std::shared_ptr<T>> converts it: the record's
    // data with the first handle of the object in the pass, then the base template of T made.
    template <typename T>
    void writeShared(const std::shared_ptr<T>& object);

    // Whether something could not be encoded (a member name empty or longer than 255 bytes, a
    // size beyond 32 bits); the encoding is then incomplete.
    bool failed() const { return _failed; }
    // The stream: the dictionary, then the value's bytes. Only for an encoding that did not
    // fail and has no container open.
    void writeTo(std::ostream& stream) const;
    std::string dictionaryBytes() const;
    // The value's bytes, in order, as `sink(const char* bytes, std::size_t count)` calls.
    template <typename Sink>
    void forEachValuePart(Sink&& sink) const {
        _data.forEachPart(sink);
    }
    std::size_t valueSize() const { return _data.size(); }
    // Ready for a new value with a dictionary of its own, keeping the memory of this one's bytes.
    void restart();

    static constexpr std::uint8_t kVersion = 3;

private:
    class RecordMembers;

    // The value's bytes in chunks that never move, so that a growing stream is never copied.
    // The chunks are filled as they are (never zeroed first) and kept by restart().
    class Bytes {
    public:
        void append(const char* bytes, std::size_t count) {
            if (count <= static_cast<std::size_t>(_end - _cursor)) {
                std::memcpy(_cursor, bytes, count);
                _cursor += count;
                return;
            }
            appendAcross(bytes, count);
        }
        // Writes over `count` bytes from `offset`, near the end.
        void overwrite(std::size_t offset, const char* bytes, std::size_t count);
        std::size_t size() const;
        void clear();
        template <typename Sink>
        void forEachPart(Sink& sink) const {
            if (_cursor == nullptr) {
                return;
            }
            for (std::size_t i = 0; i <= _current; ++i) {
                sink(_chunks[i].bytes.get(), used(i));
            }
        }

    private:
        struct Chunk {
            std::unique_ptr<char[]> bytes;
            std::size_t room = 0;
            // Where the chunk starts in the value, and the bytes it holds once it is full.
            std::size_t start = 0;
            std::size_t used = 0;
        };

        void appendAcross(const char* bytes, std::size_t count);
        // Moves on to the next chunk, made when there is none yet.
        void advance();
        std::size_t used(std::size_t chunk) const {
            return chunk == _current ? static_cast<std::size_t>(_cursor - _chunks[chunk].bytes.get())
                                     : _chunks[chunk].used;
        }

        std::vector<Chunk> _chunks;
        std::size_t _current = 0;
        char* _cursor = nullptr;
        char* _end = nullptr;
    };

    // The dictionary numbers of one kind of record's members in the order it wrote them last, so
    // that its next record finds each member's number without a look-up by name.
    struct PlannedMember {
        std::string name;
        Variant::Type type = Variant::None;
        std::uint32_t index = 0;
    };
    struct MemberPlan {
        const std::type_info* kind = nullptr;
        std::vector<PlannedMember> members;
    };

    struct Open {
        std::size_t header = 0;
        std::uint32_t count = 0;
        // The flag the container's children start from, and whether all of them kept it.
        bool inherited = true;
        bool all = true;
        // The data of a handle, and the flag its container gets when it turns out empty.
        bool handleData = false;
        bool outer = true;
    };

    void openContainer(bool handleData);
    void closeContainer();
    void countChild();
    bool parseStructure(const Variant& tree);
    void writeTreeData(const Variant& value);
    template <std::size_t Width>
    void append(std::uint64_t value);
    void patch(std::size_t offset, std::uint32_t value);
    std::size_t planOf(const std::type_info& kind);
    // The member key at `position` of a record written by the plan numbered `plan`.
    void plannedMemberKey(std::size_t plan, std::size_t position, std::string_view name, Variant::Type type);

    SerializerCache& _cache;
    BinaryDict _dictionary;
    Bytes _data;
    std::vector<Open> _open;
    std::vector<MemberPlan> _plans;
    bool _failed = false;
};

template <typename T>
void BinaryEncoder::writeValue(const T& value) {
    if constexpr (kDirectlyEncoded<T>) {
        DirectEncoding<T>::write(*this, value);
    } else {
        Variant tree;
        Variant::Convert<T>::VfromT(value, tree, _cache);
        writeTree(tree);
    }
}

template <typename T>
void BinaryEncoder::writeElement(const T& value) {
    if constexpr (kDirectlyEncoded<T>) {
        elementType(DirectEncoding<T>::type);
        DirectEncoding<T>::write(*this, value);
    } else {
        Variant tree;
        Variant::Convert<T>::VfromT(value, tree, _cache);
        elementType(tree.getType());
        writeTree(tree);
    }
}

template <typename T>
void BinaryEncoder::writeShared(const std::shared_ptr<T>& object) {
    static_assert(std::is_base_of_v<Serializable, T>, "only shared records are written as handles");
    const auto address = reinterpret_cast<unsigned long>(object.get());
    const unsigned int index = _cache.requestCacheIndex(address);
    if (object && !_cache.isTransient()) {
        _cache.pin(index, object);
    }
    handleIndex(index);
    openHandleData();
    if (!_cache.isTransient() && !_cache.contains(index)) {
        writeMembersOf(*object);
        // Only whether the index was written counts for a writer.
        _cache.insert(index, Variant());
    }
    closeHandleData();
    Variant::baseTemplateOf<T>(_cache);
}

template <>
struct DirectEncoding<bool> {
    static constexpr Variant::Type type = Variant::Bool;
    static void write(BinaryEncoder& out, bool value) { out.writeBool(value); }
};

template <>
struct DirectEncoding<int> {
    static constexpr Variant::Type type = Variant::Int;
    static void write(BinaryEncoder& out, int value) { out.writeInt(value); }
};

template <>
struct DirectEncoding<unsigned int> {
    static constexpr Variant::Type type = Variant::UInt;
    static void write(BinaryEncoder& out, unsigned int value) { out.writeUInt(value); }
};

template <>
struct DirectEncoding<float> {
    static constexpr Variant::Type type = Variant::Float;
    static void write(BinaryEncoder& out, float value) { out.writeFloat(value); }
};

template <>
struct DirectEncoding<double> {
    static constexpr Variant::Type type = Variant::Double;
    static void write(BinaryEncoder& out, double value) { out.writeDouble(value); }
};

template <>
struct DirectEncoding<std::string> {
    static constexpr Variant::Type type = Variant::String;
    static void write(BinaryEncoder& out, const std::string& value) {
        out.writeBytes(reinterpret_cast<const unsigned char*>(value.data()), value.size());
    }
};

// Left empty in a transient pass, as its Variant form is.
template <>
struct DirectEncoding<std::vector<unsigned char>> {
    static constexpr Variant::Type type = Variant::Blob;
    static void write(BinaryEncoder& out, const std::vector<unsigned char>& bytes) {
        const bool none = out.cache().isTransient();
        out.writeBytes(bytes.data(), none ? 0 : bytes.size());
    }
};

template <std::size_t N>
struct DirectEncoding<std::array<float, N>> {
    static constexpr Variant::Type type = Variant::Array;
    static void write(BinaryEncoder& out, const std::array<float, N>& values) {
        out.openArray();
        for (float value : values) {
            out.writeElement(value);
        }
        out.closeArray();
    }
};

// Records: a composite of their members.
template <typename T>
struct DirectEncoding<T, std::enable_if_t<std::is_base_of_v<Serializable, T>>> {
    static constexpr Variant::Type type = Variant::Composite;
    static void write(BinaryEncoder& out, const T& record) { out.writeRecord(record); }
};

// Pairs: an array of the two, with no base template.
template <typename A, typename B>
struct DirectEncoding<std::pair<A, B>> {
    static constexpr Variant::Type type = Variant::Array;
    static void write(BinaryEncoder& out, const std::pair<A, B>& pair) {
        out.openArray();
        out.writeElement(pair.first);
        out.writeElement(pair.second);
        out.closeArray();
    }
};

// Maps: an array of (key, value) pairs in key order (none in a transient pass), then the base
// template of the pair made.
template <typename K, typename V>
struct DirectEncoding<std::map<K, V>> {
    static constexpr Variant::Type type = Variant::Array;
    static void write(BinaryEncoder& out, const std::map<K, V>& map) {
        out.openArray();
        if (!out.cache().isTransient()) {
            for (const auto& entry : map) {
                out.writeElement(std::pair<K, V>(entry.first, entry.second));
            }
        }
        out.closeArray();
        Variant::baseTemplateOf<std::pair<K, V>>(out.cache());
    }
};

// Sequences: the elements (none in a transient pass), then the base template of the element
// type made, as their Variant form does.
template <typename Element, typename Sequence>
struct SequenceEncoding {
    static constexpr Variant::Type type = Variant::Array;
    static void write(BinaryEncoder& out, const Sequence& sequence) {
        out.openArray();
        if (!out.cache().isTransient()) {
            for (const Element& element : sequence) {
                out.writeElement(element);
            }
        }
        out.closeArray();
        Variant::baseTemplateOf<Element>(out.cache());
    }
};

// (An array of Variants is its elements' copies, with no base template: written as a tree.)
template <typename Element>
struct DirectEncoding<std::vector<Element>, std::enable_if_t<!std::is_same_v<Element, Variant>>>
    : SequenceEncoding<Element, std::vector<Element>> {};

template <typename Element>
struct DirectEncoding<std::deque<Element>> : SequenceEncoding<Element, std::deque<Element>> {};
