#pragma once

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

}  // namespace cmp
