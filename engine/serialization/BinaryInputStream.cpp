#include "engine/serialization/BinaryInputStream.h"

#include <iterator>

namespace {

const BinaryDict kNoDictionary;

}  // namespace

BinaryInputStream::BinaryInputStream(std::istream& stream) : _stream(&stream) {}

BinaryInputStream::BinaryInputStream(const unsigned char* data, std::size_t size)
    : _decoder(std::make_unique<BinaryDecoder>(data, size, _cache)) {}

BinaryInputStream::~BinaryInputStream() = default;

bool BinaryInputStream::good() const {
    if (hasFailed() || (_decoder && _decoder->failed())) {
        return false;
    }
    return _decoder || _stream->good();
}

std::uint8_t BinaryInputStream::getVersion() const {
    return _decoder ? _decoder->version() : 3;
}

const BinaryDict& BinaryInputStream::getDictionary() const {
    return _decoder ? _decoder->dictionary() : kNoDictionary;
}

void BinaryInputStream::load() {
    if (_decoder) {
        return;
    }
    if (!_stream->good()) {
        markFailed();
        return;
    }
    _buffer.assign(std::istreambuf_iterator<char>(*_stream), std::istreambuf_iterator<char>());
    if (_stream->bad()) {
        markFailed();
        return;
    }
    _decoder = std::make_unique<BinaryDecoder>(_buffer.data(), _buffer.size(), _cache);
}

void BinaryInputStream::readObject(Variant& root) {
    load();
    if (!good()) {
        return;
    }
    _decoder->readRoot(root, _templateMode == NoTemplate);
    if (_decoder->failed()) {
        markFailed();
    }
}
