#pragma once

#include "engine/recognition/SerializationOXMT.h"

#include <cstdint>
#include <iosfwd>
#include <memory>

namespace keldra {

// Name template of the temporary files the stream makes itself, in the temporary-files root.
extern const char* const default_template;

// An input stream over LZMA-compressed data (the LZMA-alone layout of LzmaDecoding.h), decoded
// once at construction: a compressed file into a temporary file that is then opened for reading,
// a compressed buffer in memory into a string stream. Callers construct it, test that stream()
// is good, read from it, close() and destroy it.
//
// Compressed data is untrusted: anything but a complete, correct stream (a missing, unreadable
// or empty file, fewer than the 13 header bytes, a negative declared size, corrupt data, fewer
// bytes than declared) leaves stream() failed. So does data that would decode to more than the
// output limit (the largest collection the reader takes, unless given): a declared size beyond
// it is refused before anything is decoded, a stream of unknown size when it passes it. Decoded
// memory grows with the bytes actually decoded, never from the declared size alone, and a file
// is decoded with a dictionary no larger than the output may be (LzmaDecoding.h). A valid
// stream of 0 bytes is good and at its end at once. Nothing is thrown and nothing printed.
//
// One thread uses an object from construction to destruction.
class ilzmastream {
public:
    // Decodes the file `path` into a new owner-only file made from default_template in the
    // temporary-files root, removed again at destruction. `mode` is a standard open mode; the
    // file is opened with it plus the input flag.
    ilzmastream(const char* path, unsigned int mode, std::uint64_t outputLimit = kLargestCollectionBytes);
    // The same into the caller's temporary path, which is created exclusively, owner-only and
    // not through a link: a path that already exists, or one of 1024 characters or more, fails
    // and creates nothing. A file the stream created is removed at destruction.
    ilzmastream(const char* path, const char* tempPath, unsigned int mode,
                std::uint64_t outputLimit = kLargestCollectionBytes);
    // Decodes `length` bytes at `data`, whose header declares the decoded size (the unknown-size
    // marker counts as negative).
    ilzmastream(const unsigned char* data, unsigned int length, std::uint64_t outputLimit = kLargestCollectionBytes);
    ~ilzmastream();
    ilzmastream(const ilzmastream&) = delete;
    ilzmastream& operator=(const ilzmastream&) = delete;

    // The decoded data.
    std::istream& stream() { return *_stream; }

    // Closes the temporary file of a file form: its buffer is synchronised and the file closed.
    // A failure of either, or a file form whose file is not open (closed before, or never
    // opened), sets the failbit. Changes nothing for the memory form.
    void close();

private:
    // Decodes `path` into tempPath (which exists) and opens it with `mode`; a failed stream
    // otherwise.
    void decodeIntoTempFile(const char* path, unsigned int mode, std::uint64_t outputLimit);
    void fail();

    std::unique_ptr<std::istream> _stream;
    std::ifstream* _file = nullptr;  // _stream's file stream in the file forms
    char _tempPath[1024] = {};
    bool _removeTempFile = false;
};

}  // namespace keldra
