#pragma once

#include "engine/serialization/SerializerStream.h"

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

class BinaryEncoder;

// Writes one record as a zip archive whose entries are binary streams: each member of the
// root composite is one entry deflated whole at level 9 named by its key (a composite of exactly one member
// adds a directory level named after it instead; array elements are named by their index).
// Records are written through their direct form (Serializable::writeMembers), one entry as
// each member is written. The file is created or truncated at the first write; a file that
// cannot be created or written turns the stream not good().
//
// Given a runner, the stream keeps the entries' bytes until the archive closes, or until
// `pendingLimit` raw bytes are kept, and then deflates the kept entries as independent jobs of
// the runner, each with a compressor of its own (a lone kept entry on the calling thread), and
// writes them in their order: the file is the same, byte for byte, as without a runner. Every
// job has ended when the runner returns, so none outlives the stream.
class ZipBinOutputStream : public SerializerStream {
public:
    // Runs job(0) ... job(count - 1), each exactly once, and returns only when all have run.
    // The jobs are independent, may run on several threads at once and never throw.
    using Runner = std::function<void(std::size_t count, const std::function<void(std::size_t)>& job)>;

    // Raw bytes kept at most (besides the entry that reaches the limit) before they are deflated.
    static constexpr std::size_t kPendingLimit = std::size_t{64} << 20;

    explicit ZipBinOutputStream(const std::string& path, Runner runner = {}, std::size_t pendingLimit = kPendingLimit);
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
    // Deflates `_raw` whole and writes it as the entry `name`, or keeps both for the runner.
    void deflateEntry(const std::string& name);
    // Writes one entry's deflated bytes raw, with the size and checksum of its raw bytes.
    void writeDeflated(const std::string& name, const std::string& deflated, std::size_t size, std::size_t rawSize,
                       unsigned long crc);
    // Deflates the kept entries on the runner and writes them in order.
    void flushPending();

    // An entry kept for the runner, and what its job made of it.
    struct Pending {
        std::string name;
        std::string raw;
        std::string deflated;
        std::size_t size = 0;
        unsigned long crc = 0;
    };

    std::string _path;
    void* _archive = nullptr;
    // The compressor (level 9) and the entry's bytes before and after deflating, kept from one
    // entry to the next.
    void* _compressor = nullptr;
    std::string _raw;
    std::string _deflated;
    Runner _runner;
    std::size_t _pendingLimit;
    std::vector<Pending> _pending;
    std::size_t _pendingBytes = 0;
};
