/*
 * Each value is encoded whole into memory by a fresh encoder over the stream's shared cache and
 * written only afterwards, so a failed encoding writes no bytes at all.
 */
#include "engine/serialization/BinaryOutputStream.h"

#include "engine/serialization/BinaryEncoder.h"

// The version the stream reports must match the one the encoder writes.
static_assert(BinaryOutputStream::_version == BinaryEncoder::kVersion);

BinaryOutputStream::BinaryOutputStream(std::ostream& stream) : _stream(stream) {}

bool BinaryOutputStream::good() const {
    return SerializerStream::good() && _stream.good();
}

void BinaryOutputStream::writeObject(Variant& root) {
    BinaryEncoder encoder(_cache);
    encoder.writeTree(root);
    finish(encoder);
}

void BinaryOutputStream::writeRecord(const Serializable& record) {
    BinaryEncoder encoder(_cache);
    encoder.writeRecord(record);
    finish(encoder);
}

void BinaryOutputStream::finish(const BinaryEncoder& encoder) {
    if (encoder.failed()) {
        markFailed();
        return;
    }
    encoder.writeTo(_stream);
    // An output error also marks the stream failed.
    if (!_stream) {
        markFailed();
    }
}
