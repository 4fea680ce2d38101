#pragma once

#include <cstddef>
#include <cstdint>

namespace cmp {

// Bit distances of binary descriptors: the number of differing bits (population count of
// a XOR b). The 256-bit forms read 32 bytes (8 words) from each pointer, the 512-bit forms 64
// bytes (16 words). Descriptors need no alignment; nothing is allocated. Descriptors given as
// 32-bit words count exactly as their bytes do, whatever the packing of the bytes into words.
//
// The instruction set is chosen once per process, from what the machine offers, so a matcher
// can hold one of these as a function pointer for a whole pass. A descriptor row of 32 bytes
// uses the 256-bit form, any other width the 512-bit one:
//
//   cmp::HammingKernel distance = &cmp::hamming_distance_512;
//   if (width == 32) distance = &cmp::hamming_distance_256;
using HammingKernel = std::uint32_t (*)(const unsigned char* a, const unsigned char* b);

std::uint32_t hamming_distance_256(const unsigned char* a, const unsigned char* b);
std::uint32_t hamming_distance_512(const unsigned char* a, const unsigned char* b);
std::uint32_t hamming_distance_256(const std::uint32_t* a, const std::uint32_t* b);
std::uint32_t hamming_distance_512(const std::uint32_t* a, const std::uint32_t* b);

// The distances of one descriptor to `count` descriptor rows, the first at `rows` and each
// `rowStride` bytes after the one before: out[i] = distance(query, rows + i * rowStride). The
// same counts as the pair forms without a call per pair, for brute-force matching, which spends
// most of its time here.
using HammingRowsKernel = void (*)(const unsigned char* query, const unsigned char* rows, std::size_t rowStride,
                                   std::size_t count, std::uint32_t* out);

void hamming_distances_256(const unsigned char* query, const unsigned char* rows, std::size_t rowStride,
                           std::size_t count, std::uint32_t* out);
void hamming_distances_512(const unsigned char* query, const unsigned char* rows, std::size_t rowStride,
                           std::size_t count, std::uint32_t* out);

}  // namespace cmp
