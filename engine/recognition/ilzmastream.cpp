#include "engine/recognition/ilzmastream.h"

#include "common/core/CLibraryWrappers.h"
#include "engine/recognition/LzmaDecoding.h"

#include <lzma/Types.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <fstream>
#include <sstream>
#include <string>

namespace keldra {

const char* const default_template = "dirazXXXXXX";

namespace {

// The first guess at the decoded size of a buffer, before the data has shown more.
constexpr std::uint64_t kFirstGuessMinimum = 1 << 16;

std::int64_t declaredSizeOf(const unsigned char* header) {
    std::uint64_t size = 0;
    for (int i = 7; i >= 0; --i) {
        size = size << 8 | header[kLzmaPropertiesSize + static_cast<std::size_t>(i)];
    }
    return static_cast<std::int64_t>(size);
}

// Decodes the LZMA stream behind `data`'s header into `out`, exactly `declared` bytes. The
// one-shot decoder needs its whole output at once, so the output starts at a size the input
// can plausibly give and doubles whenever the stream fills it (decoding again), up to the
// declared size: memory follows what the stream really yields. As in the file form, a stream
// is read no further than its declared size: one of no bytes is not looked at, only its
// properties.
bool decodeBuffer(const unsigned char* data, std::size_t length, std::uint64_t declared, std::string& out) {
    if (declared == 0) {
        out.clear();
        return LzmaPropertiesSupported(data, kLzmaPropertiesSize);
    }
    const std::uint64_t firstGuess = std::max<std::uint64_t>(kFirstGuessMinimum, std::uint64_t{length} * 4);
    std::uint64_t room = std::min(declared, firstGuess);
    for (;;) {
        if (room > out.max_size()) {
            return false;
        }
        out.assign(static_cast<std::size_t>(room), '\0');
        std::size_t produced = out.size();
        std::size_t consumed = length - kLzmaHeaderSize;
        const int result = LzmaUncompress(reinterpret_cast<unsigned char*>(&out[0]), &produced, data + kLzmaHeaderSize,
                                          &consumed, data, kLzmaPropertiesSize);
        // Fewer bytes than room: the end marker came before the declared size.
        if (result != SZ_OK || produced != out.size()) {
            return false;
        }
        if (room == declared) {
            return true;
        }
        room = room > declared / 2 ? declared : room * 2;
    }
}

}  // namespace

ilzmastream::ilzmastream(const char* path, unsigned int mode, std::uint64_t outputLimit) {
    ox_temproot(_tempPath);
    std::strcat(_tempPath, default_template);
    char streamMode[] = "w+";
    FILE* made = ox_tempfile(_tempPath, streamMode);
    if (made == nullptr) {
        fail();
        return;
    }
    std::fclose(made);
    _removeTempFile = true;
    decodeIntoTempFile(path, mode, outputLimit);
}

ilzmastream::ilzmastream(const char* path, const char* tempPath, unsigned int mode, std::uint64_t outputLimit) {
    if (tempPath == nullptr || std::strlen(tempPath) >= sizeof _tempPath) {
        fail();
        return;
    }
    std::strcpy(_tempPath, tempPath);
    const int fd = ::open(_tempPath, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        fail();
        return;
    }
    ::close(fd);
    _removeTempFile = true;
    decodeIntoTempFile(path, mode, outputLimit);
}

ilzmastream::ilzmastream(const unsigned char* data, unsigned int length, std::uint64_t outputLimit) {
    auto decoded = std::make_unique<std::stringstream>(std::ios::in | std::ios::out);
    const std::int64_t declared = data != nullptr && length >= kLzmaHeaderSize ? declaredSizeOf(data) : -1;
    bool good = false;
    try {
        std::string bytes;
        good = declared >= 0 && static_cast<std::uint64_t>(declared) <= outputLimit &&
               decodeBuffer(data, length, static_cast<std::uint64_t>(declared), bytes);
        if (good) {
            decoded->str(bytes);
        }
    } catch (const std::exception&) {
        // Memory ran out for what the stream yields.
        good = false;
    }
    if (!good) {
        decoded->str(std::string());
        decoded->setstate(std::ios::failbit);
    }
    _stream = std::move(decoded);
}

ilzmastream::~ilzmastream() {
    _stream.reset();
    if (_removeTempFile) {
        ox_unlink(_tempPath);
    }
}

void ilzmastream::decodeIntoTempFile(const char* path, unsigned int mode, std::uint64_t outputLimit) {
    const char* args[] = {"", "d", path, _tempPath};
    if (path == nullptr || lzma_main(4, args, outputLimit) != 0) {
        fail();
        return;
    }
    auto file = std::make_unique<std::ifstream>(_tempPath, static_cast<std::ios::openmode>(mode) | std::ios::in);
    if (!file->is_open()) {
        file->setstate(std::ios::failbit);
    }
    _file = file.get();
    _stream = std::move(file);
}

void ilzmastream::fail() {
    auto file = std::make_unique<std::ifstream>();
    file->setstate(std::ios::failbit);
    _file = file.get();
    _stream = std::move(file);
}

void ilzmastream::close() {
    if (_file == nullptr) {
        return;
    }
    if (!_file->is_open() || _file->rdbuf()->pubsync() == -1) {
        _file->setstate(std::ios::failbit);
    }
    _file->close();
}

}  // namespace keldra
