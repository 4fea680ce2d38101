/*
 * Writes a value tree, or records, as a binary stream. Values go into a chunked byte buffer as
 * they are written, and every (name, type) key is numbered in the dictionary; writeTo then emits
 * the dictionary ahead of the buffered values. Arrays, composites and handle data are containers:
 * their header and count are reserved as zero bytes on open and patched on close, so opens and
 * closes must nest. Records write their members through RecordMembers, which numbers keys by a
 * per-type plan rather than by a dictionary search. A failing check sets _failed.
 */
#include "engine/serialization/BinaryEncoder.h"

#include "engine/serialization/MemberEncoder.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

// dictionaryBytes stores each name's length in one byte, so only keys of 1 to 255 bytes are
// accepted and any other key fails the encoder.
constexpr std::size_t kMaxNameLength = 255;
constexpr std::size_t kMaxStoredSize = std::numeric_limits<std::uint32_t>::max();
// A container's header: its body length and its flag. The body starts with the count.
constexpr std::size_t kHeaderSize = 5;

// Only the first element is looked at, and members are written only when it is a composite with at
// least one member.
bool hasData(const Variant& handle) {
    const auto& elements = handle.asHandle().second;
    return !elements.empty() && elements.front().getType() == Variant::Composite &&
           !elements.front().asComposite().empty();
}

}  // namespace

// A record's members written one after the other into the encoder's open composite, each key
// numbered by the plan of the record's kind.
class BinaryEncoder::RecordMembers : public MemberEncoder {
public:
    RecordMembers(BinaryEncoder& out, std::size_t plan) : _out(out), _plan(plan) {}
    SerializerCache& cache() override { return _out.cache(); }

protected:
    // Each key takes the next plan position and its value is written straight into the encoder
    // that follows, so a record must write its members in order, one value per key.
    BinaryEncoder* open(std::string_view key, Variant::Type type) override {
        _out.plannedMemberKey(_plan, _position++, key, type);
        return &_out;
    }
    // Nothing to close: the enclosing composite belongs to writeRecord, or to whoever called
    // writeMembersOf.
    void close() override {}

private:
    BinaryEncoder& _out;
    std::size_t _plan;
    // Counts this record's keys from 0; each record gets a fresh RecordMembers and so starts over
    // at the plan's first entry.
    std::size_t _position = 0;
};

// Chunk rooms double from 4 KiB up to 1 MiB: 4096, 8192, 16384 and so on, until 1,048,576.
constexpr std::size_t kFirstChunk = 4096;
constexpr std::size_t kLargestChunk = 1u << 20;

// Records how much of the current chunk was used, then moves on to the next chunk, reusing one
// kept across clear() or adding one; the next chunk starts at the stream offset where the last one
// ended.
void BinaryEncoder::Bytes::advance() {
    std::size_t start = 0;
    if (_cursor != nullptr) {
        Chunk& full = _chunks[_current];
        full.used = static_cast<std::size_t>(_cursor - full.bytes.get());
        start = full.start + full.used;
        ++_current;
    }
    if (_current == _chunks.size()) {
        Chunk next;
        next.room = _chunks.empty() ? kFirstChunk : std::min(_chunks.back().room * 2, kLargestChunk);
        next.bytes.reset(new char[next.room]);
        _chunks.push_back(std::move(next));
    }
    Chunk& chunk = _chunks[_current];
    chunk.start = start;
    chunk.used = 0;
    _cursor = chunk.bytes.get();
    _end = _cursor + chunk.room;
}

void BinaryEncoder::Bytes::appendAcross(const char* bytes, std::size_t count) {
    while (count > 0) {
        if (_cursor == _end) {
            advance();
        }
        // Copies as much as fits in this chunk and the rest goes to the next, so one value may
        // span two chunks.
        const std::size_t taken = std::min(static_cast<std::size_t>(_end - _cursor), count);
        std::memcpy(_cursor, bytes, taken);
        _cursor += taken;
        bytes += taken;
        count -= taken;
    }
}

std::size_t BinaryEncoder::Bytes::size() const {
    return _cursor == nullptr ? 0 : _chunks[_current].start + used(_current);
}

void BinaryEncoder::Bytes::overwrite(std::size_t offset, const char* bytes, std::size_t count) {
    char* const current = _chunks[_current].bytes.get();
    if (offset >= _chunks[_current].start && offset - _chunks[_current].start + count <= used(_current)) {
        std::memcpy(current + (offset - _chunks[_current].start), bytes, count);
        return;
    }
    // The range does not lie wholly in the current chunk: walk back to the chunk holding offset,
    // then copy across chunks. With chunks of 4096 and 8192 bytes, offset 4094 and 4 bytes put 2
    // bytes at the end of the first chunk and 2 at the start of the second.
    std::size_t i = _current;
    while (_chunks[i].start > offset) {
        --i;
    }
    while (count > 0) {
        const std::size_t within = offset - _chunks[i].start;
        const std::size_t taken = std::min(used(i) - within, count);
        std::memcpy(_chunks[i].bytes.get() + within, bytes, taken);
        bytes += taken;
        offset += taken;
        count -= taken;
        ++i;
    }
}

void BinaryEncoder::Bytes::clear() {
    _current = 0;
    _cursor = nullptr;
    _end = nullptr;
}

BinaryEncoder::BinaryEncoder(SerializerCache& cache) : _cache(cache) {}

void BinaryEncoder::restart() {
    _dictionary = BinaryDict();
    _data.clear();
    _open.clear();
    // Plans hold dictionary numbers, so they are dropped along with the old dictionary.
    _plans.clear();
    _failed = false;
}

template <std::size_t Width>
void BinaryEncoder::append(std::uint64_t value) {
    // Little-endian, low byte first: 0x01020304 is written as 04 03 02 01.
    char bytes[Width];
    for (std::size_t i = 0; i < Width; ++i) {
        bytes[i] = static_cast<char>((value >> (8 * i)) & 0xff);
    }
    _data.append(bytes, Width);
}

void BinaryEncoder::patch(std::size_t offset, std::uint32_t value) {
    char bytes[4];
    for (std::size_t i = 0; i < 4; ++i) {
        bytes[i] = static_cast<char>((value >> (8 * i)) & 0xff);
    }
    _data.overwrite(offset, bytes, 4);
}

void BinaryEncoder::openContainer(bool handleData) {
    Open open;
    // A container is outer when no handle data encloses it: either it is the first one opened, or
    // its parent is outer and not handle data. Only outer containers that are not handle data
    // start with their flag set.
    open.outer = _open.empty() || _open.back().inherited;
    open.handleData = handleData;
    open.inherited = handleData ? false : open.outer;
    open.all = open.inherited;
    open.header = _data.size();
    // Reserves the body length, the flag and the child count, all of which closeContainer patches.
    static constexpr char kZeros[kHeaderSize + 4] = {};
    _data.append(kZeros, sizeof(kZeros));
    _open.push_back(open);
}

void BinaryEncoder::closeContainer() {
    const Open open = _open.back();
    _open.pop_back();
    const std::size_t bodyStart = open.header + kHeaderSize;
    // The body length counts the four-byte count and every child byte, but not the header.
    const std::size_t bodyLength = _data.size() - bodyStart;
    if (bodyLength > kMaxStoredSize) {
        _failed = true;
        return;
    }
    patch(open.header, static_cast<std::uint32_t>(bodyLength));
    patch(bodyStart, open.count);
    // The data of a shared object clears the flag of its container and of every container
    // around it; a handle without data is an empty composite like any other.
    bool own = open.all;
    if (open.handleData) {
        // Handle data with members clears its flag, and empty handle data keeps the flag only when
        // it is outer. For example, a root composite holding a handle with data {x:1} closes with
        // flag 0 on both the handle data and the root.
        own = open.count > 0 ? false : open.outer;
    }
    const char flag = own ? 1 : 0;
    _data.overwrite(open.header + 4, &flag, 1);
    if (!_open.empty()) {
        // A child whose flag is clear clears the enclosing container's flag, so the clearing
        // spreads outward as containers close.
        _open.back().all = _open.back().all && own;
    }
}

void BinaryEncoder::countChild() {
    Open& open = _open.back();
    if (open.count == kMaxStoredSize) {
        _failed = true;
        return;
    }
    ++open.count;
}

void BinaryEncoder::openComposite() {
    openContainer(false);
}

void BinaryEncoder::closeComposite() {
    closeContainer();
}

void BinaryEncoder::openArray() {
    openContainer(false);
}

void BinaryEncoder::closeArray() {
    closeContainer();
}

void BinaryEncoder::memberKey(const std::string& name, Variant::Type type) {
    if (name.empty() || name.size() > kMaxNameLength) {
        _failed = true;
        return;
    }
    // The key is counted as the container's child; the value written after it is not counted
    // again.
    countChild();
    // Writes the key's dictionary number, adding the pair the first time it is used.
    append<4>(static_cast<std::uint32_t>(_dictionary.insert(name, type)));
}

// Plans are matched by the address of the type_info, searched linearly; a type not yet seen gets
// an empty plan at the end.
std::size_t BinaryEncoder::planOf(const std::type_info& kind) {
    for (std::size_t i = 0; i < _plans.size(); ++i) {
        if (_plans[i].kind == &kind) {
            return i;
        }
    }
    _plans.push_back(MemberPlan{&kind, {}});
    return _plans.size() - 1;
}

// A record of a kind writes the same members in the same order nearly always: the plan's entry
// at the member's position, when it holds the same name and type, has its number. Any other
// member is numbered by the dictionary and becomes the plan's entry there.
void BinaryEncoder::plannedMemberKey(std::size_t plan, std::size_t position, std::string_view name,
                                     Variant::Type type) {
    std::vector<PlannedMember>& members = _plans[plan].members;
    // On a hit the name length needs no check, since it was checked when the entry was made.
    if (position < members.size() && members[position].type == type && members[position].name == name) {
        countChild();
        append<4>(members[position].index);
        return;
    }
    if (name.empty() || name.size() > kMaxNameLength) {
        _failed = true;
        return;
    }
    PlannedMember member{std::string(name), type, 0};
    member.index = static_cast<std::uint32_t>(_dictionary.insert(member.name, type));
    countChild();
    append<4>(member.index);
    if (position >= members.size()) {
        members.resize(position + 1);
    }
    members[position] = std::move(member);
}

void BinaryEncoder::elementType(Variant::Type type) {
    countChild();
    append<4>(static_cast<std::uint32_t>(type));
}

void BinaryEncoder::handleIndex(unsigned int index) {
    // The index is not counted as a child; the handle data container opened after it holds the
    // members.
    append<4>(index);
}

void BinaryEncoder::openHandleData() {
    openContainer(true);
}

void BinaryEncoder::closeHandleData() {
    closeContainer();
}

void BinaryEncoder::writeBool(bool value) {
    const char byte = value ? 1 : 0;
    _data.append(&byte, 1);
}

void BinaryEncoder::writeInt(std::int32_t value) {
    append<4>(static_cast<std::uint32_t>(value));
}

void BinaryEncoder::writeUInt(std::uint32_t value) {
    append<4>(value);
}

void BinaryEncoder::writeFloat(float value) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof(bits));
    append<4>(bits);
}

void BinaryEncoder::writeDouble(double value) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof(bits));
    append<8>(bits);
}

void BinaryEncoder::writeBytes(const unsigned char* bytes, std::size_t size) {
    if (size > kMaxStoredSize) {
        _failed = true;
        return;
    }
    // A four-byte length comes before the bytes, so strings and blobs share one layout.
    append<4>(size);
    // An empty string or blob may have no bytes at all to point at.
    if (size > 0) {
        _data.append(reinterpret_cast<const char*>(bytes), size);
    }
}

// The names of a whole tree go into the dictionary before its bytes are written, depth first
// and in pre-order, as the stream has always numbered them; a handle's data counts although
// only its first conversion writes it.
bool BinaryEncoder::parseStructure(const Variant& tree) {
    switch (tree.getType()) {
    case Variant::Composite:
        for (const auto& member : tree.asComposite()) {
            // One bad name rejects the whole tree before any of its bytes are written.
            if (member.first.empty() || member.first.size() > kMaxNameLength) {
                return false;
            }
            _dictionary.insert(member.first, member.second.getType());
            if (!parseStructure(member.second)) {
                return false;
            }
        }
        return true;
    case Variant::Handle: {
        const auto& elements = tree.asHandle().second;
        // Only the handle's first element holds its data; any other elements are not parsed.
        return elements.empty() || parseStructure(elements.front());
    }
    case Variant::Array:
        for (const Variant& element : tree.asArray()) {
            if (!parseStructure(element)) {
                return false;
            }
        }
        return true;
    default:
        return true;
    }
}

void BinaryEncoder::writeTree(const Variant& value) {
    if (!parseStructure(value)) {
        _failed = true;
        return;
    }
    writeTreeData(value);
}

void BinaryEncoder::writeTreeData(const Variant& value) {
    switch (value.getType()) {
    case Variant::Bool:
        writeBool(value.as<bool>());
        break;
    case Variant::Int:
        writeInt(value.as<int>());
        break;
    case Variant::UInt:
        writeUInt(value.as<unsigned int>());
        break;
    case Variant::Float:
        writeFloat(value.as<float>());
        break;
    case Variant::Double:
        writeDouble(value.as<double>());
        break;
    case Variant::String:
    case Variant::Blob:
        writeBytes(value.asBlob().data(), value.asBlob().size());
        break;
    case Variant::Handle:
        handleIndex(value.asHandle().first);
        openHandleData();
        // A repeated reference, or a handle without data: an empty composite.
        if (hasData(value)) {
            for (const auto& member : value.asHandle().second.front().asComposite()) {
                memberKey(member.first, member.second.getType());
                writeTreeData(member.second);
            }
        }
        closeHandleData();
        break;
    case Variant::Array:
        openArray();
        for (const Variant& element : value.asArray()) {
            elementType(element.getType());
            writeTreeData(element);
        }
        closeArray();
        break;
    case Variant::Composite:
        openComposite();
        for (const auto& member : value.asComposite()) {
            memberKey(member.first, member.second.getType());
            writeTreeData(member.second);
        }
        closeComposite();
        break;
    default:
        break;
    }
}

void BinaryEncoder::writeRecord(const Serializable& record) {
    openComposite();
    writeMembersOf(record);
    closeComposite();
}

void BinaryEncoder::writeMembersOf(const Serializable& record) {
    // The plan is picked by the record's type_info, and planOf finds it or makes it.
    RecordMembers members(*this, planOf(typeid(record)));
    record.writeMembers(members);
}

std::string BinaryEncoder::dictionaryBytes() const {
    std::string dictionary;
    for (const auto& entry : _dictionary.data()) {
        // Each entry is a length byte, the type's low byte, the name bytes and a kVersion byte.
        // Names are never empty, so the trailing zero byte, read as a length, ends the list. For
        // example, ("hp", t) gives 02, t, 'h', 'p', kVersion.
        dictionary.push_back(static_cast<char>(entry.first.size() & 0xff));
        dictionary.push_back(static_cast<char>(static_cast<std::uint32_t>(entry.second) & 0xff));
        dictionary.append(entry.first);
        dictionary.push_back(static_cast<char>(kVersion));
    }
    dictionary.push_back('\0');
    return dictionary;
}

void BinaryEncoder::writeTo(std::ostream& stream) const {
    // The dictionary is complete only once every value has been written, yet it comes first in the
    // stream, which is why the values are buffered.
    const std::string dictionary = dictionaryBytes();
    stream.write(dictionary.data(), static_cast<std::streamsize>(dictionary.size()));
    forEachValuePart([&stream](const char* bytes, std::size_t count) {
        stream.write(bytes, static_cast<std::streamsize>(count));
    });
}

