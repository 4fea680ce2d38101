#pragma once

#include "engine/serialization/SerializerStream.h"

#include <string>

class BinaryEncoder;

// Writes one record as a zip archive whose entries are binary streams: each member of the
// root composite is one entry deflated whole at level 9 named by its key (a composite of exactly one member
// adds a directory level named after it instead; array elements are named by their index).
// Records are written through their direct form (Serializable::writeMembers), one entry as
// each member is written. The file is created or truncated at the first write; a file that
// cannot be created or written turns the stream not good().
class ZipBinOutputStream : public SerializerStream {
public:
    explicit ZipBinOutputStream(const std::string& path);
    ~ZipBinOutputStream() override;

    void writeObject(Variant& root) override;
    void writeZipFile(Variant& value, const std::string& prefix);

    // Entry names must be shorter than this (the readers' limit).
    static constexpr std::size_t kMaxEntryName = 256;

protected:
    void writeRecord(const Serializable& record) override;

private:
    class Entries;

    bool openArchive();
    void closeArchive();
    void writeEntry(const std::string& name, Variant& value);
    // One entry holding the binary stream `stream` encoded, or the bytes of one.
    void addEntry(const std::string& name, const BinaryEncoder& stream);
    void addEntry(const std::string& name, const std::string& bytes);
    // Deflates `_raw` whole and writes it as the entry `name`.
    void deflateEntry(const std::string& name);

    std::string _path;
    void* _archive = nullptr;
    // The compressor (level 9) and the entry's bytes before and after deflating, kept from one
    // entry to the next.
    void* _compressor = nullptr;
    std::string _raw;
    std::string _deflated;
};
