#pragma once

#include "engine/serialization/BinaryDict.h"
#include "engine/serialization/ByteReader.h"
#include "engine/serialization/DeserializerStream.h"
#include "engine/serialization/ElementShapes.h"

#include <cstdint>
#include <istream>
#include <vector>

// Reads a binary stream (format versions 1 to 3; a newer composite or array root is left
// unread) into a template tree. Members are matched by name and stored type; stored members
// of another type, and those the template lacks, are skipped; template members the stream
// lacks keep their values. An array without template elements takes one new element, made
// from its base template, per stored element of the base template's type; stored elements of
// another type are skipped and add nothing.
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

    bool good() const override;
    void readObject(Variant& root) override;

    // Whether every byte was read (a stream that holds exactly one value).
    bool atEnd() const { return _loaded && _reader.remaining() == 0 && !_reader.failed(); }

    std::uint8_t getVersion() const { return _version; }
    const BinaryDict& getDictionary() const { return _dictionary; }

private:
    void load();
    void readDict();
    void readData(Variant& value, Variant::Type stored, int depth);
    // Returns the number of members stored.
    std::uint32_t readComposite(Variant& value, int depth);
    void readArray(Variant& value, int depth);
    void readHandle(Variant& value, int depth);
    void discardData(Variant::Type type, int depth);

    // The header of a stored array or composite: its count, after checking the body length
    // (versions 2 and up) against the bytes left. `skipped` is set when a version-3 body
    // marked skippable was jumped over instead.
    std::uint32_t readContainerHeader(bool allowSkip, bool& skipped, std::size_t& bodyEnd);
    void checkBodyEnd(std::size_t bodyEnd);
    bool readElementType(Variant::Type& type);
    bool enter(int depth);

    std::istream* _stream = nullptr;
    std::vector<unsigned char> _buffer;
    bool _loaded = false;
    ByteReader _reader;
    std::uint8_t _version = 3;
    BinaryDict _dictionary;
    ElementShapes _shapes;
};
