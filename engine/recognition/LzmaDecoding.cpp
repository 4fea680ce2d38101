#include "engine/recognition/LzmaDecoding.h"

#include <lzma/LzmaDec.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace keldra {

namespace {

void* allocate(void*, std::size_t size) {
    return size == 0 ? nullptr : std::malloc(size);
}

void release(void*, void* address) {
    std::free(address);
}

ISzAlloc heap = {allocate, release};

constexpr std::uint64_t kUnknownSize = ~std::uint64_t{0};
// Bytes handed to the decoder at a time, each way.
constexpr std::size_t kChunk = 1 << 16;

std::uint64_t unpackedSizeOf(const unsigned char* header) {
    std::uint64_t size = 0;
    for (int i = 7; i >= 0; --i) {
        size = size << 8 | header[kLzmaPropertiesSize + static_cast<std::size_t>(i)];
    }
    return size;
}

// Closes the descriptor when it goes.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : _fd(fd) {}
    ~FileDescriptor() {
        if (_fd >= 0) {
            ::close(_fd);
        }
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return _fd; }
    // Closes now; false when closing reports a fault (a write that did not reach the file).
    bool close() {
        const int fd = _fd;
        _fd = -1;
        return ::close(fd) == 0;
    }

private:
    int _fd;
};

// Up to `size` bytes; fewer only at the end of the file. -1 on a read fault.
long readFully(int fd, unsigned char* buffer, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, buffer + done, size - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return -1;
        }
        if (n == 0) {
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    return static_cast<long>(done);
}

bool writeFully(int fd, const unsigned char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// The decoder's state, released when it goes.
class Decoder {
public:
    Decoder() { LzmaDec_Construct(&_state); }
    ~Decoder() { LzmaDec_Free(&_state, &heap); }
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;
    CLzmaDec* get() { return &_state; }

private:
    CLzmaDec _state;
};

std::uint32_t dictionarySizeOf(const unsigned char* props) {
    return static_cast<std::uint32_t>(props[1]) | static_cast<std::uint32_t>(props[2]) << 8 |
           static_cast<std::uint32_t>(props[3]) << 16 | static_cast<std::uint32_t>(props[4]) << 24;
}

// Streams the LZMA data after `header` from `in` to `out`, at most `limit` bytes.
bool decodeFile(int in, int out, const unsigned char* header, std::uint64_t limit) {
    const std::uint64_t declared = unpackedSizeOf(header);
    const bool sizeKnown = declared != kUnknownSize;
    if (sizeKnown && (declared > static_cast<std::uint64_t>(INT64_MAX) || declared > limit)) {
        return false;
    }
    // A stream never refers further back than the bytes it has produced, so a dictionary
    // larger than the output it may produce is never used: do not reserve it. Without a
    // declared size the limit is all that is known, and a header that asks for more than
    // the limit allows is not a collection of ours.
    unsigned char props[kLzmaPropertiesSize];
    std::memcpy(props, header, kLzmaPropertiesSize);
    const std::uint32_t dictionary = dictionarySizeOf(props);
    if (!sizeKnown && dictionary > limit) {
        return false;
    }
    if (sizeKnown && declared < dictionary) {
        const auto needed = static_cast<std::uint32_t>(declared);
        for (int i = 0; i < 4; ++i) {
            props[1 + i] = static_cast<unsigned char>(needed >> (8 * i));
        }
    }
    Decoder decoder;
    if (LzmaDec_Allocate(decoder.get(), props, kLzmaPropertiesSize, &heap) != SZ_OK) {
        return false;
    }
    LzmaDec_Init(decoder.get());

    std::vector<unsigned char> input(kChunk), output(kChunk);
    std::size_t inputSize = 0, inputPos = 0;
    bool inputEnded = false;
    std::uint64_t produced = 0;
    for (;;) {
        if (sizeKnown && produced == declared) {
            return true;
        }
        if (inputPos == inputSize && !inputEnded) {
            const long n = readFully(in, input.data(), input.size());
            if (n < 0) {
                return false;
            }
            inputSize = static_cast<std::size_t>(n);
            inputPos = 0;
            inputEnded = inputSize < input.size();
        }
        // Without a declared size, room for one byte past the limit tells a stream that ends
        // exactly at the limit from one that goes beyond it.
        const std::uint64_t end = sizeKnown ? declared : limit + (limit < kUnknownSize ? 1 : 0);
        std::size_t outRoom = output.size();
        if (end - produced < outRoom) {
            outRoom = static_cast<std::size_t>(end - produced);
        }
        std::size_t inUsed = inputSize - inputPos;
        ELzmaStatus status = LZMA_STATUS_NOT_SPECIFIED;
        const SRes result = LzmaDec_DecodeToBuf(decoder.get(), output.data(), &outRoom, input.data() + inputPos,
                                                &inUsed, LZMA_FINISH_ANY, &status);
        inputPos += inUsed;
        produced += outRoom;
        if (produced > limit) {
            return false;
        }
        if (outRoom > 0 && !writeFully(out, output.data(), outRoom)) {
            return false;
        }
        if (result != SZ_OK) {
            return false;
        }
        if (status == LZMA_STATUS_FINISHED_WITH_MARK) {
            // With a declared size the marker must come after exactly that many bytes.
            return !sizeKnown || produced == declared;
        }
        // No progress: fine only when more input is still to be read; otherwise the input
        // ended inside the stream.
        if (inUsed == 0 && outRoom == 0 && (inputPos < inputSize || inputEnded)) {
            return false;
        }
    }
}

}  // namespace

int LzmaUncompress(unsigned char* dest, std::size_t* destLen, const unsigned char* src, std::size_t* srcLen,
                   const unsigned char* props, std::size_t propsSize) {
    ELzmaStatus status = LZMA_STATUS_NOT_SPECIFIED;
    SizeT produced = *destLen;
    SizeT consumed = *srcLen;
    const SRes result = LzmaDecode(dest, &produced, src, &consumed, props, static_cast<unsigned>(propsSize),
                                   LZMA_FINISH_ANY, &status, &heap);
    *destLen = produced;
    *srcLen = consumed;
    return result;
}

bool LzmaPropertiesSupported(const unsigned char* props, std::size_t propsSize) {
    CLzmaProps decoded;
    return LzmaProps_Decode(&decoded, props, static_cast<unsigned>(propsSize)) == SZ_OK;
}

int lzma_main(int numArgs, const char* args[], std::uint64_t outputLimit) {
    if (numArgs != 4 || args == nullptr || args[1] == nullptr || std::strcmp(args[1], "d") != 0 ||
        args[2] == nullptr || args[3] == nullptr) {
        return 1;
    }
    FileDescriptor in(::open(args[2], O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) {
        return 1;
    }
    unsigned char header[kLzmaHeaderSize];
    if (readFully(in.get(), header, sizeof header) != static_cast<long>(sizeof header)) {
        return 1;
    }
    FileDescriptor out(::open(args[3], O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (out.get() < 0) {
        return 1;
    }
    const bool decoded = decodeFile(in.get(), out.get(), header, outputLimit);
    return decoded && out.close() ? 0 : 1;
}

}  // namespace keldra
