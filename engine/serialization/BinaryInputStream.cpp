#include "engine/serialization/BinaryInputStream.h"

#include <algorithm>
#include <ios>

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
    // In blocks straight from the stream's buffer, room for all of it made at once when the
    // stream tells how much remains.
    std::streambuf& source = *_stream->rdbuf();
    const std::streampos here = source.pubseekoff(0, std::ios::cur, std::ios::in);
    const std::streampos end = source.pubseekoff(0, std::ios::end, std::ios::in);
    if (here != std::streampos(-1) && end != std::streampos(-1)) {
        if (source.pubseekpos(here, std::ios::in) != here) {
            markFailed();
            return;
        }
        if (end > here) {
            _buffer.reserve(static_cast<std::size_t>(end - here));
        }
    }
    constexpr std::size_t kBlock = 64 * 1024;
    for (;;) {
        const std::size_t size = _buffer.size();
        _buffer.resize(size + kBlock);
        const std::streamsize read =
            source.sgetn(reinterpret_cast<char*>(_buffer.data() + size), static_cast<std::streamsize>(kBlock));
        _buffer.resize(size + static_cast<std::size_t>(std::max<std::streamsize>(read, 0)));
        if (read < static_cast<std::streamsize>(kBlock)) {
            break;
        }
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
