/*
 * Reads a binary stream from bytes read in place or from an istream whose remaining bytes are
 * copied into an owned buffer at the first read. load builds the decoder once, and readObject then
 * decodes the root into the template tree and turns the stream failed when the decoder fails.
 */
#include "engine/serialization/BinaryInputStream.h"

#include <cstring>
#include <ios>
#include <string>

namespace {

// Returned while no bytes are loaded yet.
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
    // Before load, a stream-backed reader is as good as its istream; the in-place constructor
    // always has a decoder.
    return _decoder || _stream->good();
}

std::uint8_t BinaryInputStream::getVersion() const {
    return _decoder ? _decoder->version() : 3;
}

const BinaryDict& BinaryInputStream::getDictionary() const {
    return _decoder ? _decoder->dictionary() : kNoDictionary;
}

// Runs at most once: a decoder made in place or by an earlier load leaves nothing to do.
void BinaryInputStream::load() {
    if (_decoder) {
        return;
    }
    if (!_stream->good()) {
        markFailed();
        return;
    }
    // Straight from the stream's buffer into room for all of it, made at once when the stream
    // tells how much remains and grown by doubling past that.
    std::streambuf& source = *_stream->rdbuf();
    constexpr std::size_t kBlock = 64 * 1024;
    std::size_t room = kBlock;
    // The remaining size is found by seeking to the end; unseekable sources give -1 and start from
    // a 64 KiB block.
    const std::streampos here = source.pubseekoff(0, std::ios::cur, std::ios::in);
    const std::streampos end = source.pubseekoff(0, std::ios::end, std::ios::in);
    if (here != std::streampos(-1) && end != std::streampos(-1)) {
        // Without the seek back the bytes before the end would be lost, so this fails the stream.
        if (source.pubseekpos(here, std::ios::in) != here) {
            markFailed();
            return;
        }
        if (end > here) {
            room = static_cast<std::size_t>(end - here);
        }
    }
    _buffer.reset(new unsigned char[room]);
    for (;;) {
        // A full buffer grows only if another byte exists: a 100-byte remainder fills room 100
        // with one sgetn, and then sgetc sees eof, so nothing is copied.
        if (_size == room) {
            if (std::char_traits<char>::eq_int_type(source.sgetc(), std::char_traits<char>::eof())) {
                break;
            }
            room *= 2;
            std::unique_ptr<unsigned char[]> larger(new unsigned char[room]);
            std::memcpy(larger.get(), _buffer.get(), _size);
            _buffer = std::move(larger);
        }
        const std::streamsize read =
            source.sgetn(reinterpret_cast<char*>(_buffer.get() + _size), static_cast<std::streamsize>(room - _size));
        if (read <= 0) {
            break;
        }
        _size += static_cast<std::size_t>(read);
    }
    // The decoder reads _buffer in place, so _buffer must live as long as it.
    _decoder = std::make_unique<BinaryDecoder>(_buffer.get(), _size, _cache);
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
