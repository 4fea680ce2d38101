#pragma once

#include "engine/serialization/BinaryDecoder.h"
#include "engine/serialization/BinaryDict.h"
#include "engine/serialization/DeserializerStream.h"

#include <cstdint>
#include <istream>
#include <memory>

// Reads a binary stream (format versions 1 to 3; a newer composite or array root is left
// unread) into a template tree, as BinaryDecoder describes: members matched by name and stored
// type, new array elements made from base templates, template values with direct readers read
// by them.
//
// The bytes come from outside: every length, count, dictionary index and nesting level is
// checked against the bytes present, and the first one that does not fit stops the read and
// turns the stream not good(). The tree may then hold part of the data.
class BinaryInputStream : public DeserializerStream {
public:
    // Takes the bytes that remain in `stream` at the first read; the stream must live until then.
    explicit BinaryInputStream(std::istream& stream);
    // Reads `size` bytes at `data` in place; they must outlive this object.
    BinaryInputStream(const unsigned char* data, std::size_t size);
    ~BinaryInputStream() override;

    bool good() const override;
    void readObject(Variant& root) override;

    // Whether every byte was read (a stream that holds exactly one value).
    bool atEnd() const { return _decoder && _decoder->atEnd(); }

    std::uint8_t getVersion() const;
    const BinaryDict& getDictionary() const;

private:
    void load();

    std::istream* _stream = nullptr;
    // The stream's bytes, copied in as they are read (never zeroed first).
    std::unique_ptr<unsigned char[]> _buffer;
    std::size_t _size = 0;
    std::unique_ptr<BinaryDecoder> _decoder;
};
