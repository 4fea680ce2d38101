#pragma once

#include "engine/recognition/SerializationOXMT.h"

#include <cstddef>
#include <cstdint>

// The two decoding entries of the LZMA SDK that the collection streams call, written over the
// SDK's decoder (LzmaDec.c): its one-shot uncompress of a buffer and its file utility's decode
// command. Compressed data has the LZMA-alone layout (integers little-endian): 5 bytes of
// properties (the lc/lp/pb byte, then the dictionary size, 32 bits), the unpacked size (64
// bits; all ones when unknown, the stream then ends with an end marker), then the stream.

namespace keldra {

constexpr std::size_t kLzmaPropertiesSize = 5;
constexpr std::size_t kLzmaHeaderSize = 13;

// Decodes the raw LZMA stream of `*srcLen` bytes at `src`, with the properties at `props`, into
// the `*destLen` bytes at `dest`. On return `*destLen` and `*srcLen` hold the bytes produced and
// consumed. Returns SZ_OK when the stream decoded without fault until `dest` was full or its
// end marker came (fewer bytes then), SZ_ERROR_DATA for corrupt data, SZ_ERROR_INPUT_EOF when
// the input ended first, SZ_ERROR_UNSUPPORTED for properties out of range and SZ_ERROR_MEM when
// the decoder's tables cannot be allocated. Allocates only those tables (no dictionary: `dest`
// is one).
int LzmaUncompress(unsigned char* dest, std::size_t* destLen, const unsigned char* src, std::size_t* srcLen,
                   const unsigned char* props, std::size_t propsSize);

// Whether the first `propsSize` bytes at `props` are properties the decoder takes: five of
// them, the lc/lp/pb byte below 225.
bool LzmaPropertiesSupported(const unsigned char* props, std::size_t propsSize);

// The file utility's command line: lzma_main(4, {"", "d", input, output}) decodes the LZMA-alone
// file `input` into the file `output` and returns 0 when the whole stream decoded: exactly the
// declared number of bytes, or up to the end marker when the size is unknown. Returns 1 for any
// other command line, an input that cannot be read or is shorter than the header, a declared
// size of 2^63 or more other than the unknown-size marker, properties out of range, corrupt
// data, an end marker before the declared size, input that ends early, or an output that
// cannot be written.
//
// No more than `outputLimit` bytes are written: a declared size beyond it is refused at once,
// and a stream of unknown size fails when it would go past it. The dictionary reserved is at
// most the declared size; with an unknown size, a header asking for a dictionary beyond the
// limit is refused before anything is reserved.
//
// The output is created owner-only when missing and truncated when present, never through a
// symbolic link; what was decoded before a fault stays in it. Prints nothing.
int lzma_main(int numArgs, const char* args[], std::uint64_t outputLimit = kLargestCollectionBytes);

}  // namespace keldra
