#include "engine/serialization/BinaryEncoder.h"

#include "engine/serialization/MemberEncoder.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

constexpr std::size_t kMaxNameLength = 255;
constexpr std::size_t kMaxStoredSize = std::numeric_limits<std::uint32_t>::max();
// A container's header: its body length and its flag. The body starts with the count.
constexpr std::size_t kHeaderSize = 5;

bool hasData(const Variant& handle) {
    const auto& elements = handle.asHandle().second;
    return !elements.empty() && elements.front().getType() == Variant::Composite &&
           !elements.front().asComposite().empty();
}

// A record's members written one after the other into the encoder's open composite.
class InlineMembers : public MemberEncoder {
public:
    explicit InlineMembers(BinaryEncoder& out) : _out(out) {}
    SerializerCache& cache() override { return _out.cache(); }

protected:
    BinaryEncoder* open(const std::string& key, Variant::Type type) override {
        _out.memberKey(key, type);
        return &_out;
    }
    void close() override {}

private:
    BinaryEncoder& _out;
};

}  // namespace

constexpr std::size_t kFirstChunk = 4096;
constexpr std::size_t kLargestChunk = 1u << 20;

BinaryEncoder::Bytes::Chunk& BinaryEncoder::Bytes::last(std::size_t& room) {
    if (_chunks.empty() || _chunks.back().bytes.size() == _chunks.back().room) {
        Chunk next;
        next.start = _size;
        next.room = _chunks.empty() ? kFirstChunk : std::min(_chunks.back().room * 2, kLargestChunk);
        next.bytes.reserve(next.room);
        _chunks.push_back(std::move(next));
    }
    Chunk& chunk = _chunks.back();
    room = chunk.room - chunk.bytes.size();
    return chunk;
}

void BinaryEncoder::Bytes::append(const char* bytes, std::size_t count) {
    while (count > 0) {
        std::size_t room = 0;
        Chunk& chunk = last(room);
        const std::size_t taken = std::min(room, count);
        chunk.bytes.append(bytes, taken);
        bytes += taken;
        count -= taken;
        _size += taken;
    }
}

void BinaryEncoder::Bytes::appendZeros(std::size_t count) {
    while (count > 0) {
        std::size_t room = 0;
        Chunk& chunk = last(room);
        const std::size_t taken = std::min(room, count);
        chunk.bytes.append(taken, '\0');
        count -= taken;
        _size += taken;
    }
}

char& BinaryEncoder::Bytes::at(std::size_t offset) {
    std::size_t i = _chunks.size() - 1;
    while (_chunks[i].start > offset) {
        --i;
    }
    return _chunks[i].bytes[offset - _chunks[i].start];
}

BinaryEncoder::BinaryEncoder(SerializerCache& cache) : _cache(cache) {}

void BinaryEncoder::append(std::uint64_t value, std::size_t width) {
    char bytes[8];
    for (std::size_t i = 0; i < width; ++i) {
        bytes[i] = static_cast<char>((value >> (8 * i)) & 0xff);
    }
    _data.append(bytes, width);
}

void BinaryEncoder::patch(std::size_t offset, std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i) {
        _data.at(offset + i) = static_cast<char>((value >> (8 * i)) & 0xff);
    }
}

void BinaryEncoder::openContainer(bool handleData) {
    Open open;
    open.outer = _open.empty() || _open.back().inherited;
    open.handleData = handleData;
    open.inherited = handleData ? false : open.outer;
    open.all = open.inherited;
    open.header = _data.size();
    _data.appendZeros(kHeaderSize + 4);
    _open.push_back(open);
}

void BinaryEncoder::closeContainer() {
    const Open open = _open.back();
    _open.pop_back();
    const std::size_t bodyStart = open.header + kHeaderSize;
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
        own = open.count > 0 ? false : open.outer;
    }
    _data.at(open.header + 4) = own ? 1 : 0;
    if (!_open.empty()) {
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
    countChild();
    append(static_cast<std::uint32_t>(_dictionary.insert(name, type)), 4);
}

void BinaryEncoder::elementType(Variant::Type type) {
    countChild();
    append(static_cast<std::uint32_t>(type), 4);
}

void BinaryEncoder::handleIndex(unsigned int index) {
    append(index, 4);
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
    append(static_cast<std::uint32_t>(value), 4);
}

void BinaryEncoder::writeUInt(std::uint32_t value) {
    append(value, 4);
}

void BinaryEncoder::writeFloat(float value) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof(bits));
    append(bits, 4);
}

void BinaryEncoder::writeDouble(double value) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof(bits));
    append(bits, 8);
}

void BinaryEncoder::writeBytes(const unsigned char* bytes, std::size_t size) {
    if (size > kMaxStoredSize) {
        _failed = true;
        return;
    }
    append(size, 4);
    _data.append(reinterpret_cast<const char*>(bytes), size);
}

// The names of a whole tree go into the dictionary before its bytes are written, depth first
// and in pre-order, as the stream has always numbered them; a handle's data counts although
// only its first conversion writes it.
bool BinaryEncoder::parseStructure(const Variant& tree) {
    switch (tree.getType()) {
    case Variant::Composite:
        for (const auto& member : tree.asComposite()) {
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
    InlineMembers members(*this);
    record.writeMembers(members);
}

std::string BinaryEncoder::dictionaryBytes() const {
    std::string dictionary;
    for (const auto& entry : _dictionary.data()) {
        dictionary.push_back(static_cast<char>(entry.first.size() & 0xff));
        dictionary.push_back(static_cast<char>(static_cast<std::uint32_t>(entry.second) & 0xff));
        dictionary.append(entry.first);
        dictionary.push_back(static_cast<char>(kVersion));
    }
    dictionary.push_back('\0');
    return dictionary;
}

void BinaryEncoder::writeTo(std::ostream& stream) const {
    const std::string dictionary = dictionaryBytes();
    stream.write(dictionary.data(), static_cast<std::streamsize>(dictionary.size()));
    forEachValuePart([&stream](const char* bytes, std::size_t count) {
        stream.write(bytes, static_cast<std::streamsize>(count));
    });
}

