#include "engine/serialization/BinaryOutputStream.h"

#include <cstring>
#include <limits>

namespace {

constexpr std::size_t kMaxNameLength = 255;
constexpr std::size_t kMaxStoredSize = std::numeric_limits<std::uint32_t>::max();

void appendUnsigned(std::string& out, std::uint64_t value, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) {
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
    }
}

void appendU32(std::string& out, std::uint32_t value) {
    appendUnsigned(out, value, 4);
}

void patchU32(std::string& out, std::size_t offset, std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i) {
        out[offset + i] = static_cast<char>((value >> (8 * i)) & 0xff);
    }
}

template <typename T>
void appendBits(std::string& out, T value) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof(T));
    appendUnsigned(out, bits, sizeof(T));
}

bool appendBytes(std::string& out, const std::vector<unsigned char>& bytes) {
    if (bytes.size() > kMaxStoredSize) {
        return false;
    }
    appendU32(out, static_cast<std::uint32_t>(bytes.size()));
    out.append(bytes.begin(), bytes.end());
    return true;
}

bool hasData(const Variant& handle) {
    const auto& elements = handle.asHandle().second;
    return !elements.empty() && elements.front().getType() == Variant::Composite &&
           !elements.front().asComposite().empty();
}

}  // namespace

BinaryOutputStream::BinaryOutputStream(std::ostream& stream) : _stream(stream) {}

bool BinaryOutputStream::good() const {
    return SerializerStream::good() && _stream.good();
}

bool BinaryOutputStream::parseStructure(const Variant& tree, BinaryDict& dictionary) {
    switch (tree.getType()) {
    case Variant::Composite:
        for (const auto& member : tree.asComposite()) {
            if (member.first.empty() || member.first.size() > kMaxNameLength) {
                return false;
            }
            dictionary.insert(member.first, member.second.getType());
            if (!parseStructure(member.second, dictionary)) {
                return false;
            }
        }
        return true;
    case Variant::Handle: {
        const auto& elements = tree.asHandle().second;
        return elements.empty() || parseStructure(elements.front(), dictionary);
    }
    case Variant::Array:
        for (const Variant& element : tree.asArray()) {
            if (!parseStructure(element, dictionary)) {
                return false;
            }
        }
        return true;
    default:
        return true;
    }
}

void BinaryOutputStream::writeDict(const BinaryDict& dictionary) {
    std::string out;
    for (const auto& entry : dictionary.data()) {
        out.push_back(static_cast<char>(entry.first.size() & 0xff));
        out.push_back(static_cast<char>(static_cast<std::uint32_t>(entry.second) & 0xff));
        out.append(entry.first);
        out.push_back(static_cast<char>(_version));
    }
    out.push_back('\0');
    _stream.write(out.data(), static_cast<std::streamsize>(out.size()));
}

void BinaryOutputStream::writeObject(Variant& root) {
    BinaryDict dictionary;
    std::string data;
    bool flag = true;
    if (!parseStructure(root, dictionary) || !writeData(root, data, dictionary, flag)) {
        markFailed();
        return;
    }
    writeDict(dictionary);
    _stream.write(data.data(), static_cast<std::streamsize>(data.size()));
    if (!_stream) {
        markFailed();
    }
}

bool BinaryOutputStream::writeData(const Variant& value, std::string& out, const BinaryDict& dictionary, bool& flag) {
    switch (value.getType()) {
    case Variant::Bool:
        out.push_back(value.as<bool>() ? 1 : 0);
        return true;
    case Variant::Int:
        appendBits(out, value.as<int>());
        return true;
    case Variant::UInt:
        appendBits(out, value.as<unsigned int>());
        return true;
    case Variant::Float:
        appendBits(out, value.as<float>());
        return true;
    case Variant::Double:
        appendBits(out, value.as<double>());
        return true;
    case Variant::String:
    case Variant::Blob:
        return appendBytes(out, value.asBlob());
    case Variant::Handle: {
        appendU32(out, value.asHandle().first);
        if (hasData(value)) {
            flag = false;
            return writeData(value.asHandle().second.front(), out, dictionary, flag);
        }
        // A repeated reference, or a handle without data: an empty composite.
        return writeContainer(Variant::makeComposite(), out, dictionary, flag);
    }
    case Variant::Array:
    case Variant::Composite:
        return writeContainer(value, out, dictionary, flag);
    default:
        return true;
    }
}

bool BinaryOutputStream::writeContainer(const Variant& value, std::string& out, const BinaryDict& dictionary,
                                        bool& flag) {
    const bool inherited = flag;
    const std::size_t header = out.size();
    out.append(5, '\0');
    const std::size_t bodyStart = out.size();
    bool all = inherited;
    if (value.getType() == Variant::Array) {
        const auto& elements = value.asArray();
        if (elements.size() > kMaxStoredSize) {
            return false;
        }
        appendU32(out, static_cast<std::uint32_t>(elements.size()));
        for (const Variant& element : elements) {
            appendU32(out, static_cast<std::uint32_t>(element.getType()));
            bool own = inherited;
            if (!writeData(element, out, dictionary, own)) {
                return false;
            }
            all = all && own;
        }
    } else {
        const auto& members = value.asComposite();
        if (members.size() > kMaxStoredSize) {
            return false;
        }
        appendU32(out, static_cast<std::uint32_t>(members.size()));
        for (const auto& member : members) {
            const int index = dictionary.lookUpNameAndType(member.first, member.second.getType());
            if (index < 0) {
                return false;
            }
            appendU32(out, static_cast<std::uint32_t>(index));
            bool own = inherited;
            if (!writeData(member.second, out, dictionary, own)) {
                return false;
            }
            all = all && own;
        }
    }
    const std::size_t bodyLength = out.size() - bodyStart;
    if (bodyLength > kMaxStoredSize) {
        return false;
    }
    patchU32(out, header, static_cast<std::uint32_t>(bodyLength));
    out[header + 4] = all ? 1 : 0;
    flag = all;
    return true;
}
