/*
 * Decodes a binary stream, a dictionary followed by one value tree, into a Variant. With a
 * template, the Variant's existing shape decides what is read; without one, the stored types do.
 * The dictionary maps indices to member names and types and sets the format version, which decides
 * whether containers carry a body length and a skip flag. readTree dispatches by type to
 * readComposite, readArray, readHandle or a record's direct reader, which uses open, close,
 * member, the read functions and readShared; discard walks data that cannot be kept. Errors put
 * the reader in a failed state that every step checks, so parts not read keep their template
 * values.
 */
#include "engine/serialization/BinaryDecoder.h"

#include "engine/serialization/BinaryEncoder.h"
#include "engine/serialization/Serializable.h"
#include "engine/serialization/SerializerCache.h"

#include <algorithm>
#include <exception>
#include <string>
#include <utility>
#include <vector>

namespace {

// Body end of a container with no stored body length (versions below 2); checkBodyEnd then checks
// nothing.
constexpr std::size_t kNoBodyEnd = static_cast<std::size_t>(-1);

}  // namespace

BinaryDecoder::BinaryDecoder(const unsigned char* data, std::size_t size, SerializerCache& cache)
    : _reader(data, size), _cache(cache) {}

// With a template, the root's own type is read; `stored` gives it only without one. A container
// root from a stream whose dictionary carries a version above the encoder's is left untouched
// rather than read in a layout this code does not know.
void BinaryDecoder::readRoot(Variant& root, bool noTemplate, Variant::Type stored) {
    _noTemplate = noTemplate;
    readDictionary();
    if (failed()) {
        return;
    }
    const bool container = root.getType() == Variant::Array || root.getType() == Variant::Composite;
    if (container && !_dictionary.empty() && _version > BinaryEncoder::kVersion) {
        return;
    }
    readTree(root, stored, 0);
}

// Entries are a length byte, a type byte, that many name bytes and a version byte, ended by a zero
// length; the last entry's version becomes the stream's. An unknown type fails the read. The
// position tables of member() are cleared because they index the dictionary.
void BinaryDecoder::readDictionary() {
    _positions.clear();
    std::uint8_t length = _reader.readU8();
    while (length != 0 && !_reader.failed()) {
        const std::uint8_t type = _reader.readU8();
        const unsigned char* name = _reader.take(length);
        const std::uint8_t version = _reader.readU8();
        if (_reader.failed() || !Variant::isKnownType(type)) {
            _reader.fail();
            return;
        }
        _dictionary.insert(std::string(reinterpret_cast<const char*>(name), length), static_cast<Variant::Type>(type));
        _version = version;
        length = _reader.readU8();
    }
}

// Fails the reader at the nesting limit; also false once anything earlier has failed.
bool BinaryDecoder::enter(int depth) {
    if (depth >= Variant::kMaxNestingDepth) {
        _reader.fail();
    }
    return !_reader.failed();
}

bool BinaryDecoder::elementType(Variant::Type& type) {
    const std::uint32_t code = _reader.readU32();
    if (_reader.failed() || code > 0xff || !Variant::isKnownType(static_cast<std::int32_t>(code))) {
        _reader.fail();
        return false;
    }
    type = static_cast<Variant::Type>(code);
    return true;
}

// Indices above 0x7fffffff are refused before the cast to int, so they cannot turn negative.
const BinaryDict::Entry* BinaryDecoder::memberKey() {
    const std::uint32_t index = _reader.readU32();
    const BinaryDict::Entry* entry = nullptr;
    if (_reader.failed() || index > 0x7fffffffu || (entry = _dictionary.lookUpIndex(static_cast<int>(index))) == nullptr) {
        _reader.fail();
        return nullptr;
    }
    return entry;
}

BinaryDecoder::MemberNames::MemberNames(std::initializer_list<std::pair<const char*, Variant::Type>> members) {
    for (const auto& [name, type] : members) {
        _members.emplace_back(name, type);
    }
}

// Returns the member's position in `names`, -1 for a dictionary entry not listed, or -2 after a
// failure, and sets `type` to the stored type. The table from dictionary index to position is
// built once per `names` object, found by its address, so `names` should live as long as the read.
// Where two listed members equal one entry, the later wins. Example: dictionary [a Int, b Float, c
// Int] with names {c Int, a Int} gives [1, -1, 0], so index 2 returns 0.
int BinaryDecoder::member(const MemberNames& names, Variant::Type& type) {
    const std::uint32_t index = _reader.readU32();
    if (_reader.failed() || index >= _dictionary.size()) {
        _reader.fail();
        return -2;
    }
    auto known = std::find_if(_positions.begin(), _positions.end(),
                              [&names](const auto& entry) { return entry.first == &names; });
    if (known == _positions.end()) {
        std::vector<int> positions(_dictionary.size(), -1);
        for (std::size_t i = 0; i < positions.size(); ++i) {
            const BinaryDict::Entry& entry = _dictionary.data()[i];
            for (std::size_t m = 0; m < names._members.size(); ++m) {
                if (names._members[m] == entry) {
                    positions[i] = static_cast<int>(m);
                }
            }
        }
        known = _positions.emplace(_positions.end(), &names, std::move(positions));
    }
    type = _dictionary.data()[index].second;
    return known->second[index];
}

// From version 2 a body length comes first; it counts from after itself and the version 3 flag
// byte and includes the four-byte count, so it must be at least 4 and fit in what remains. A set
// flag lets a discarding caller jump the whole body. The count is capped by the bytes left: 10
// bytes allow at most 2 elements. Failures return 0.
std::uint32_t BinaryDecoder::readContainerHeader(bool allowSkip, bool& skipped, std::size_t& bodyEnd) {
    skipped = false;
    bodyEnd = kNoBodyEnd;
    if (_version >= 2) {
        const std::uint32_t bodyLength = _reader.readU32();
        std::uint8_t flag = 0;
        if (_version >= 3) {
            flag = _reader.readU8();
        }
        if (_reader.failed() || bodyLength > _reader.remaining() || bodyLength < 4) {
            _reader.fail();
            return 0;
        }
        if (allowSkip && _version >= 3 && flag != 0) {
            _reader.skip(bodyLength);
            skipped = true;
            return 0;
        }
        bodyEnd = _reader.position() + bodyLength;
    }
    const std::uint32_t count = _reader.readU32();
    // Every element or member takes at least its four-byte type or dictionary index.
    if (_reader.failed() || count > _reader.remaining() / 4) {
        _reader.fail();
        return 0;
    }
    return count;
}

// Makes the reading of a container consume exactly its stored body; reading less or more fails the
// reader.
void BinaryDecoder::checkBodyEnd(std::size_t bodyEnd) {
    if (bodyEnd != kNoBodyEnd && !_reader.failed() && _reader.position() != bodyEnd) {
        _reader.fail();
    }
}

// open and close bracket a container for a direct reader: open checks depth and header and gives
// the count, close checks that the body was used up.
bool BinaryDecoder::open(Container& container, int depth) {
    container = Container();
    if (!enter(depth)) {
        return false;
    }
    bool skipped = false;
    container.count = readContainerHeader(false, skipped, container.end);
    return !_reader.failed();
}

void BinaryDecoder::close(const Container& container) {
    checkBodyEnd(container.end);
}

void BinaryDecoder::rewind(std::size_t position) {
    _reader.rewind(position);
}

bool BinaryDecoder::readBool() {
    return _reader.readU8() != 0;
}

std::int32_t BinaryDecoder::readInt() {
    return _reader.readI32();
}

std::uint32_t BinaryDecoder::readUInt() {
    return _reader.readU32();
}

float BinaryDecoder::readFloat() {
    return _reader.readF32();
}

double BinaryDecoder::readDouble() {
    return _reader.readF64();
}

// A negative length fails; a zero length leaves `bytes` as it was.
void BinaryDecoder::readBlob(std::vector<unsigned char>& bytes) {
    const std::int32_t length = _reader.readI32();
    if (length < 0) {
        _reader.fail();
        return;
    }
    const unsigned char* stored = _reader.take(static_cast<std::size_t>(length));
    if (!_reader.failed() && length > 0) {
        bytes.assign(stored, stored + length);
    }
}

const Variant& BinaryDecoder::elementShape(const Variant& owner) {
    return _shapes.sharedCopyFor(owner);
}

void BinaryDecoder::registerDefinitions(const Variant& tree) {
    _cache.registerDefinitions(tree);
}

// The DirectReading object is held for the whole call; exceptions not derived from std::exception
// are not caught here.
void BinaryDecoder::callDirectReader(Variant& value, int depth) {
    const SerializerCache::DirectReading reading(_cache);
    try {
        value.directReader()(*this, value, depth);
    } catch (const std::exception&) {
        // A record that refuses its data fails the read, as it fails the stream reading a tree.
        _reader.fail();
    }
}

// Scalars are replaced only after a successful read, so a short stream leaves the template's
// value. A type with no case reads no bytes.
void BinaryDecoder::readTree(Variant& value, Variant::Type stored, int depth) {
    if (_reader.failed()) {
        return;
    }
    const Variant::Type type = _noTemplate ? stored : value.getType();
    switch (type) {
    case Variant::Bool: {
        const std::uint8_t byte = _reader.readU8();
        if (!_reader.failed()) {
            value = Variant(byte != 0);
        }
        break;
    }
    case Variant::Int: {
        const std::int32_t number = _reader.readI32();
        if (!_reader.failed()) {
            value = Variant(static_cast<int>(number));
        }
        break;
    }
    case Variant::UInt: {
        const std::uint32_t number = _reader.readU32();
        if (!_reader.failed()) {
            value = Variant(static_cast<unsigned int>(number));
        }
        break;
    }
    case Variant::Float: {
        const float number = _reader.readF32();
        if (!_reader.failed()) {
            value = Variant(number);
        }
        break;
    }
    case Variant::Double: {
        const double number = _reader.readF64();
        if (!_reader.failed()) {
            value = Variant(number);
        }
        break;
    }
    case Variant::String: {
        const std::uint32_t length = _reader.readU32();
        const unsigned char* bytes = _reader.take(length);
        if (!_reader.failed()) {
            value = Variant(length ? std::string(reinterpret_cast<const char*>(bytes), length) : std::string());
        }
        break;
    }
    case Variant::Blob: {
        const std::int32_t length = _reader.readI32();
        if (length < 0) {
            _reader.fail();
            break;
        }
        const unsigned char* bytes = _reader.take(static_cast<std::size_t>(length));
        if (_reader.failed()) {
            break;
        }
        // An empty stored blob leaves a value that is already a blob unchanged, bytes included;
        // any other value becomes an empty blob.
        if (length > 0) {
            value = Variant::makeBlob(std::vector<unsigned char>(bytes, bytes + length));
        } else if (value.getType() != Variant::Blob) {
            value = Variant::makeBlob();
        }
        break;
    }
    case Variant::Composite:
        if (!_noTemplate && value.directReader()) {
            callDirectReader(value, depth);
        } else {
            readComposite(value, depth);
        }
        break;
    case Variant::Array:
        if (!_noTemplate && value.directReader()) {
            callDirectReader(value, depth);
        } else {
            readArray(value, depth);
        }
        break;
    case Variant::Handle:
        readHandle(value, depth);
        break;
    default:
        break;
    }
}

// A stored member is read into the template member of the same name only when their types agree;
// otherwise it is skipped and the template value stays. The count is returned so that readHandle
// can tell a reference without data.
std::uint32_t BinaryDecoder::readComposite(Variant& value, int depth) {
    if (!enter(depth)) {
        return 0;
    }
    if (_noTemplate) {
        value = Variant::makeComposite();
    }
    bool skipped = false;
    std::size_t bodyEnd = kNoBodyEnd;
    const std::uint32_t count = readContainerHeader(false, skipped, bodyEnd);
    for (std::uint32_t i = 0; i < count && !_reader.failed(); ++i) {
        const BinaryDict::Entry* entry = memberKey();
        if (entry == nullptr) {
            break;
        }
        const Variant::CompositeMap& known = std::as_const(value).asComposite();
        const auto member = known.find(entry->first);
        if (member != known.end() && member->second.getType() == entry->second) {
            // Through the mutable map: a shared copy takes a map of its own first.
            readTree(value.asComposite().find(entry->first)->second, entry->second, depth + 1);
        } else if (_noTemplate) {
            Variant& added = value.asComposite()[entry->first];
            added = Variant();
            readTree(added, entry->second, depth + 1);
        } else {
            discard(entry->second, depth + 1);
        }
    }
    checkBodyEnd(bodyEnd);
    return count;
}

// Example: a template of two Int elements and three stored Ints: the third is discarded and the
// array keeps two elements.
void BinaryDecoder::readArray(Variant& value, int depth) {
    if (!enter(depth)) {
        return;
    }
    if (_noTemplate) {
        value = Variant::makeArray();
    }
    bool skipped = false;
    std::size_t bodyEnd = kNoBodyEnd;
    const std::uint32_t count = readContainerHeader(false, skipped, bodyEnd);
    // The mutable element list is taken only where an element changes, so that an array of a
    // shared copy stays shared while nothing is read into it.
    const std::size_t positional = std::as_const(value).asArray().size();
    for (std::uint32_t i = 0; i < count && !_reader.failed(); ++i) {
        Variant::Type type = Variant::None;
        if (!elementType(type)) {
            break;
        }
        if (positional > 0) {
            // Elements are matched by position; a stored element of another type than its
            // template element would be read with the wrong width, so it is skipped.
            if (i < positional && (_noTemplate || std::as_const(value).asArray()[i].getType() == type)) {
                readTree(value.asArray()[i], type, depth + 1);
            } else {
                discard(type, depth + 1);
            }
        } else if (_noTemplate) {
            std::vector<Variant>& elements = value.asArray();
            elements.emplace_back();
            readTree(elements.back(), type, depth + 1);
        } else if (value.baseTemplate() && _shapes.sharedCopyFor(value).getType() == type) {
            // New elements share one copy of the base template until something is read into them.
            Variant element = _shapes.sharedCopyFor(value);
            readTree(element, type, depth + 1);
            value.asArray().push_back(std::move(element));
        } else {
            // Without a shape, or stored as another kind than the shape: nothing of it could be
            // kept, so the element is not added.
            discard(type, depth + 1);
        }
    }
    checkBodyEnd(bodyEnd);
}

// A handle is a four-byte index followed by a composite of the object's data, read into a copy of
// the base template when that is a composite and skipped otherwise. A failure leaves the handle as
// it was (index 0 without a template).
void BinaryDecoder::readHandle(Variant& value, int depth) {
    if (!enter(depth)) {
        return;
    }
    if (_noTemplate) {
        value = Variant::makeHandle(0);
    }
    const std::uint32_t index = _reader.readU32();
    if (_reader.failed()) {
        return;
    }
    Variant element;
    std::uint32_t stored = 0;
    if (_noTemplate) {
        stored = readComposite(element, depth + 1);
    } else if (value.baseTemplate() && value.baseTemplate()->getType() == Variant::Composite) {
        element = _shapes.sharedCopyFor(value);
        stored = readComposite(element, depth + 1);
    } else {
        discard(Variant::Composite, depth + 1);
    }
    if (_reader.failed()) {
        return;
    }
    Variant::HandleForm& handle = value.asHandle();
    handle.first = index;
    handle.second.clear();
    if (element.getType() == Variant::Composite) {
        // A repeated reference carries no data: its template copy must not be taken for the
        // object's data, which may come later in the stream.
        handle.second.push_back(stored == 0 ? Variant::makeComposite() : element);
    }
}

// Follows the same layout as the readers without keeping anything; a container flagged in version
// 3 is jumped whole. A blob's length is read here as unsigned.
void BinaryDecoder::discard(Variant::Type type, int depth) {
    if (_reader.failed()) {
        return;
    }
    switch (type) {
    case Variant::Array:
    case Variant::Composite: {
        if (!enter(depth)) {
            return;
        }
        bool skipped = false;
        std::size_t bodyEnd = kNoBodyEnd;
        const std::uint32_t count = readContainerHeader(true, skipped, bodyEnd);
        if (skipped) {
            return;
        }
        for (std::uint32_t i = 0; i < count && !_reader.failed(); ++i) {
            Variant::Type elementKind = Variant::None;
            if (type == Variant::Array) {
                if (!elementType(elementKind)) {
                    break;
                }
            } else {
                const BinaryDict::Entry* entry = memberKey();
                if (entry == nullptr) {
                    break;
                }
                elementKind = entry->second;
            }
            discard(elementKind, depth + 1);
        }
        checkBodyEnd(bodyEnd);
        break;
    }
    case Variant::Handle:
        if (!enter(depth)) {
            return;
        }
        _reader.readU32();
        discard(Variant::Composite, depth + 1);
        break;
    case Variant::Blob:
    case Variant::String:
        _reader.skip(_reader.readU32());
        break;
    case Variant::Bool:
        _reader.skip(1);
        break;
    case Variant::Int:
    case Variant::UInt:
    case Variant::Float:
        _reader.skip(4);
        break;
    case Variant::Double:
        _reader.skip(8);
        break;
    default:
        break;
    }
}

// Reads a handle's data again from `start`, the position before its container header, the way the
// tree reader does.
Variant BinaryDecoder::readHandleDataTree(const Variant& shape, std::size_t start, int depth) {
    rewind(start);
    Variant element = _shapes.sharedCopyFor(shape);
    readComposite(element, depth);
    return element;
}

// Reads a handle for a direct reader and resolves it through the cache by index. The first data
// stored for a nonzero index defines it: an expected object of the record's class, or a new one,
// is registered and filled. Other data is read as a tree and registered as a handle's data. Index
// 0, or an object of another class, gives null.
std::shared_ptr<Serializable> BinaryDecoder::readShared(const Variant& shape, const SharedRecord& record, int depth) {
    if (!enter(depth)) {
        return nullptr;
    }
    const std::uint32_t index = _reader.readU32();
    if (_reader.failed()) {
        return nullptr;
    }
    const Variant* dataShape = shape.baseTemplate();
    if (dataShape == nullptr || dataShape->getType() != Variant::Composite) {
        discard(Variant::Composite, depth + 1);
    } else {
        const std::size_t start = position();
        Container data;
        if (!open(data, depth + 1)) {
            return nullptr;
        }
        // The first stored data of an index defines its record; a template without members
        // takes none of it.
        const bool defines = data.count > 0 && index != 0 && !_cache.contains(index) && !dataShape->asComposite().empty();
        std::shared_ptr<Serializable> object = defines ? _cache.instance(index) : nullptr;
        const bool expected = object != nullptr && _cache.isExpected(index);
        // An object already in the cache is filled here only when it is expected and of the
        // record's own class.
        if (defines && (object == nullptr || (expected && record.isOf(*object)))) {
            if (object == nullptr) {
                object = record.make();
            }
            _cache.define(index, object);
            const SerializerCache::Filling filling(_cache, index);
            // When filling fails or the record cannot read its members, the data is read again as
            // a tree, and only a successful re-read is registered and copied into the object.
            if (filling.failed() || !record.readMembers(*this, *object, data, depth + 1)) {
                Variant element = readHandleDataTree(shape, start, depth + 1);
                if (!filling.failed() && !_reader.failed()) {
                    registerDefinitions(element);
                    element.copyTo(*object, _cache);
                }
            } else {
                close(data);
            }
        } else if (data.count > 0) {
            // Data the index does not take from here (it has data, or it is 0), or data for an
            // instance made of another class: read into the template as the tree reads it, and
            // registered as a stream registers it.
            Variant element = readHandleDataTree(shape, start, depth + 1);
            if (!_reader.failed()) {
                registerDefinitions(Variant::makeHandle(index, {element}));
            }
        } else {
            close(data);
        }
    }
    if (_reader.failed()) {
        return nullptr;
    }
    // Resolved as a tree's handle is after the read.
    if (index == 0) {
        return nullptr;
    }
    // An index the cache reports as filling gets a newly made instance, not the one in the cache.
    if (_cache.isFilling(index)) {
        return record.make();
    }
    if (std::shared_ptr<Serializable> existing = _cache.instance(index)) {
        return record.isOf(*existing) ? existing : nullptr;
    }
    // An index the cache holds without an instance gets one made from its data; an unknown index
    // is recorded as expected with the new object, for later data to fill.
    std::shared_ptr<Serializable> object = record.make();
    if (_cache.contains(index)) {
        _cache.getObjectInstance(index, object);
        return object && record.isOf(*object) ? object : nullptr;
    }
    _cache.expect(index, object);
    return object;
}

// Keeps elements whose stored type matches the base template's type, converted to Number, and
// skips others; the list reaches the value only if nothing failed. Example: a Float template with
// [Float 1.5, Int 2, Float 3] gives {1.5, 3}.
template <typename Number>
void readNumbersDirectly(BinaryDecoder& in, Variant& target, int depth) {
    BinaryDecoder::Container array;
    if (!in.open(array, depth)) {
        return;
    }
    // Without a base template the kind is None, so every element is skipped.
    const Variant::Type kind = target.baseTemplate() ? target.baseTemplate()->getType() : Variant::None;
    std::vector<Number> numbers;
    numbers.reserve(array.count);
    for (std::uint32_t i = 0; i < array.count && !in.failed(); ++i) {
        Variant::Type type = Variant::None;
        if (!in.elementType(type)) {
            break;
        }
        if (type != kind) {
            in.discard(type, depth + 1);
            continue;
        }
        switch (type) {
        case Variant::Int:
            numbers.push_back(static_cast<Number>(in.readInt()));
            break;
        case Variant::UInt:
            numbers.push_back(static_cast<Number>(in.readUInt()));
            break;
        case Variant::Float:
            numbers.push_back(static_cast<Number>(in.readFloat()));
            break;
        case Variant::Double:
            numbers.push_back(static_cast<Number>(in.readDouble()));
            break;
        default:
            in.discard(type, depth + 1);
            break;
        }
    }
    in.close(array);
    if (!in.failed()) {
        target.setDecoded(std::move(numbers));
    }
}

// Instantiated here so that other files can use these four without the template's body.
template void readNumbersDirectly<int>(BinaryDecoder&, Variant&, int);
template void readNumbersDirectly<unsigned int>(BinaryDecoder&, Variant&, int);
template void readNumbersDirectly<float>(BinaryDecoder&, Variant&, int);
template void readNumbersDirectly<double>(BinaryDecoder&, Variant&, int);
