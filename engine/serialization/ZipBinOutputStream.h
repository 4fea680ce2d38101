#pragma once

#include "engine/serialization/SerializerStream.h"

#include <string>

// Writes one record as a zip archive whose entries are binary streams: each member of the
// root composite is one deflated entry named by its key (a composite of exactly one member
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
    // One entry of the two parts of a binary stream: its dictionary, then its value.
    void addEntry(const std::string& name, const std::string& dictionary, const std::string& value);

    std::string _path;
    void* _archive = nullptr;
};
