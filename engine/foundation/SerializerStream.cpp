#include "engine/foundation/SerializerStream.h"

#include "engine/foundation/Serializable.h"
#include "engine/foundation/Variant.h"

SerializerStream::~SerializerStream() = default;

SerializerStream& SerializerStream::operator<<(const Serializable& record) {
    Variant root = Variant::makeComposite();
    record.toCompositeData(root.asComposite(), _cache);
    writeObject(root);
    return *this;
}

SerializerStream& SerializerStream::operator<<(Variant& tree) {
    writeObject(tree);
    return *this;
}
