/*
 * Routes records and trees to the concrete stream. A record becomes a root composite built in the
 * stream's shared cache and then goes through writeObject like any tree.
 */
#include "engine/serialization/SerializerStream.h"

#include "engine/serialization/Serializable.h"
#include "engine/serialization/Variant.h"

SerializerStream::~SerializerStream() = default;

SerializerStream& SerializerStream::operator<<(const Serializable& record) {
    writeRecord(record);
    return *this;
}

void SerializerStream::writeRecord(const Serializable& record) {
    Variant root = Variant::makeComposite();
    record.toCompositeData(root.asComposite(), _cache);
    writeObject(root);
}

SerializerStream& SerializerStream::operator<<(Variant& tree) {
    writeObject(tree);
    return *this;
}
