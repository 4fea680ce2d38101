#pragma once

#include "engine/serialization/BinaryDict.h"
#include "engine/serialization/SerializerStream.h"

#include <cstdint>
#include <ostream>
#include <string>

// Writes one Variant tree per writeObject as a binary stream: a dictionary of the (member
// name, member type) pairs of the tree, then the root's encoding (little-endian, the root's
// own type not written). Member names must be 1 to 255 bytes long; a tree that the format
// cannot represent is not written at all and the stream turns not good().
class BinaryOutputStream : public SerializerStream {
public:
    static constexpr std::uint8_t _version = 3;

    // The byte stream must outlive this object.
    explicit BinaryOutputStream(std::ostream& stream);

    void writeObject(Variant& root) override;
    bool good() const override;

    // Depth-first, pre-order; false when a member name cannot be stored.
    static bool parseStructure(const Variant& tree, BinaryDict& dictionary);
    void writeDict(const BinaryDict& dictionary);

private:
    // Appends the encoding of `value` to `out`; `flag` is cleared when the value carries, or
    // lies inside, the definition of a shared object. False when a size exceeds 32 bits.
    static bool writeData(const Variant& value, std::string& out, const BinaryDict& dictionary, bool& flag);
    static bool writeContainer(const Variant& value, std::string& out, const BinaryDict& dictionary, bool& flag);

    std::ostream& _stream;
};
