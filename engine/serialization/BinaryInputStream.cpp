#include "engine/serialization/BinaryInputStream.h"

#include "engine/serialization/BinaryOutputStream.h"

#include <iterator>
#include <string>
#include <utility>

namespace {

constexpr std::size_t kNoBodyEnd = static_cast<std::size_t>(-1);

}  // namespace

BinaryInputStream::BinaryInputStream(std::istream& stream) : _stream(&stream) {}

BinaryInputStream::BinaryInputStream(const unsigned char* data, std::size_t size) : _loaded(true), _reader(data, size) {}

bool BinaryInputStream::good() const {
    if (hasFailed() || _reader.failed()) {
        return false;
    }
    return _loaded || _stream->good();
}

void BinaryInputStream::load() {
    if (_loaded) {
        return;
    }
    _loaded = true;
    if (!_stream->good()) {
        markFailed();
        return;
    }
    _buffer.assign(std::istreambuf_iterator<char>(*_stream), std::istreambuf_iterator<char>());
    if (_stream->bad()) {
        markFailed();
        return;
    }
    _reader = ByteReader(_buffer.data(), _buffer.size());
}

void BinaryInputStream::readObject(Variant& root) {
    load();
    if (!good()) {
        return;
    }
    readDict();
    if (!good()) {
        return;
    }
    const bool container = root.getType() == Variant::Array || root.getType() == Variant::Composite;
    if (container && !_dictionary.empty() && _version > BinaryOutputStream::_version) {
        return;
    }
    readData(root, Variant::Composite, 0);
    if (_reader.failed()) {
        markFailed();
    }
}

void BinaryInputStream::readDict() {
    std::uint8_t length = _reader.readU8();
    while (length != 0 && !_reader.failed()) {
        const std::uint8_t type = _reader.readU8();
        const unsigned char* name = _reader.take(length);
        const std::uint8_t version = _reader.readU8();
        if (_reader.failed() || !Variant::isKnownType(type)) {
            markFailed();
            return;
        }
        _dictionary.insert(std::string(reinterpret_cast<const char*>(name), length), static_cast<Variant::Type>(type));
        _version = version;
        length = _reader.readU8();
    }
    if (_reader.failed()) {
        markFailed();
    }
}

bool BinaryInputStream::enter(int depth) {
    if (depth >= Variant::kMaxNestingDepth) {
        _reader.fail();
    }
    return !_reader.failed();
}

bool BinaryInputStream::readElementType(Variant::Type& type) {
    const std::uint32_t code = _reader.readU32();
    if (_reader.failed() || code > 0xff || !Variant::isKnownType(static_cast<std::int32_t>(code))) {
        _reader.fail();
        return false;
    }
    type = static_cast<Variant::Type>(code);
    return true;
}

std::uint32_t BinaryInputStream::readContainerHeader(bool allowSkip, bool& skipped, std::size_t& bodyEnd) {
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

void BinaryInputStream::checkBodyEnd(std::size_t bodyEnd) {
    if (bodyEnd != kNoBodyEnd && !_reader.failed() && _reader.position() != bodyEnd) {
        _reader.fail();
    }
}

void BinaryInputStream::readData(Variant& value, Variant::Type stored, int depth) {
    if (_reader.failed()) {
        return;
    }
    const bool noTemplate = _templateMode == NoTemplate;
    const Variant::Type type = noTemplate ? stored : value.getType();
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
        if (length > 0) {
            value = Variant::makeBlob(std::vector<unsigned char>(bytes, bytes + length));
        } else if (value.getType() != Variant::Blob) {
            value = Variant::makeBlob();
        }
        break;
    }
    case Variant::Composite:
        readComposite(value, depth);
        break;
    case Variant::Array:
        readArray(value, depth);
        break;
    case Variant::Handle:
        readHandle(value, depth);
        break;
    default:
        break;
    }
}

std::uint32_t BinaryInputStream::readComposite(Variant& value, int depth) {
    if (!enter(depth)) {
        return 0;
    }
    const bool noTemplate = _templateMode == NoTemplate;
    if (noTemplate) {
        value = Variant::makeComposite();
    }
    bool skipped = false;
    std::size_t bodyEnd = kNoBodyEnd;
    const std::uint32_t count = readContainerHeader(false, skipped, bodyEnd);
    for (std::uint32_t i = 0; i < count && !_reader.failed(); ++i) {
        const std::uint32_t index = _reader.readU32();
        std::pair<std::string, Variant::Type> entry;
        if (_reader.failed() || index > 0x7fffffffu || !_dictionary.lookUpIndex(static_cast<int>(index), entry)) {
            _reader.fail();
            break;
        }
        const Variant::CompositeMap& known = std::as_const(value).asComposite();
        const auto member = known.find(entry.first);
        if (member != known.end() && member->second.getType() == entry.second) {
            // Through the mutable map: a shared copy takes a map of its own first.
            readData(value.asComposite().find(entry.first)->second, entry.second, depth + 1);
        } else if (noTemplate) {
            Variant& added = value.asComposite()[entry.first];
            added = Variant();
            readData(added, entry.second, depth + 1);
        } else {
            discardData(entry.second, depth + 1);
        }
    }
    checkBodyEnd(bodyEnd);
    return count;
}

void BinaryInputStream::readArray(Variant& value, int depth) {
    if (!enter(depth)) {
        return;
    }
    const bool noTemplate = _templateMode == NoTemplate;
    if (noTemplate) {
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
        if (!readElementType(type)) {
            break;
        }
        if (positional > 0) {
            // Elements are matched by position; a stored element of another type than its
            // template element would be read with the wrong width, so it is skipped.
            if (i < positional && (noTemplate || std::as_const(value).asArray()[i].getType() == type)) {
                readData(value.asArray()[i], type, depth + 1);
            } else {
                discardData(type, depth + 1);
            }
        } else if (noTemplate) {
            std::vector<Variant>& elements = value.asArray();
            elements.emplace_back();
            readData(elements.back(), type, depth + 1);
        } else if (value.baseTemplate() && _shapes.sharedCopyFor(value).getType() == type) {
            // New elements share one copy of the base template until something is read into them.
            Variant element = _shapes.sharedCopyFor(value);
            readData(element, type, depth + 1);
            value.asArray().push_back(std::move(element));
        } else {
            // Without a shape, or stored as another kind than the shape: nothing of it could be
            // kept, so the element is not added.
            discardData(type, depth + 1);
        }
    }
    checkBodyEnd(bodyEnd);
}

void BinaryInputStream::readHandle(Variant& value, int depth) {
    if (!enter(depth)) {
        return;
    }
    const bool noTemplate = _templateMode == NoTemplate;
    if (noTemplate) {
        value = Variant::makeHandle(0);
    }
    const std::uint32_t index = _reader.readU32();
    if (_reader.failed()) {
        return;
    }
    Variant element;
    std::uint32_t stored = 0;
    if (noTemplate) {
        stored = readComposite(element, depth + 1);
    } else if (value.baseTemplate() && value.baseTemplate()->getType() == Variant::Composite) {
        element = _shapes.sharedCopyFor(value);
        stored = readComposite(element, depth + 1);
    } else {
        discardData(Variant::Composite, depth + 1);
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

void BinaryInputStream::discardData(Variant::Type type, int depth) {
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
            Variant::Type elementType = Variant::None;
            if (type == Variant::Array) {
                if (!readElementType(elementType)) {
                    break;
                }
            } else {
                const std::uint32_t index = _reader.readU32();
                std::pair<std::string, Variant::Type> entry;
                if (_reader.failed() || index > 0x7fffffffu ||
                    !_dictionary.lookUpIndex(static_cast<int>(index), entry)) {
                    _reader.fail();
                    break;
                }
                elementType = entry.second;
            }
            discardData(elementType, depth + 1);
        }
        checkBodyEnd(bodyEnd);
        break;
    }
    case Variant::Handle:
        if (!enter(depth)) {
            return;
        }
        _reader.readU32();
        discardData(Variant::Composite, depth + 1);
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
