#pragma once

#include "engine/serialization/SerializerStream.h"

#include <cstdint>
#include <ostream>

class BinaryEncoder;

// Writes one value per writeObject, and one record per operator<<, as a binary stream: a
// dictionary of the (member name, member type) pairs used, then the value's encoding
// (little-endian, the root's own type not written; see BinaryEncoder). Member names must be 1
// to 255 bytes long; a value that the format cannot represent is not written at all and the
// stream turns not good(). Records are written through their direct form
// (Serializable::writeMembers).
class BinaryOutputStream : public SerializerStream {
public:
    static constexpr std::uint8_t _version = 3;

    // The byte stream must outlive this object.
    explicit BinaryOutputStream(std::ostream& stream);

    void writeObject(Variant& root) override;
    bool good() const override;

protected:
    void writeRecord(const Serializable& record) override;

private:
    void finish(const BinaryEncoder& encoder);

    std::ostream& _stream;
};
