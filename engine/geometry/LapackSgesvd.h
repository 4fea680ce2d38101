#pragma once

#include <cstddef>

// LAPACK's single-precision singular value decomposition, in the Fortran convention: every
// argument by address, matrices column-major, and the lengths of the two character arguments
// appended. Bound to the symbol under a name of its own: TooN's headers may declare the same
// routine without the lengths, and two declarations of one C name must not differ.
extern "C" void lapackSgesvd(const char* jobu, const char* jobvt, const int* m, const int* n, float* a,
                             const int* lda, float* s, float* u, const int* ldu, float* vt, const int* ldvt,
                             float* work, const int* lwork, int* info, std::size_t jobuLength,
                             std::size_t jobvtLength) __asm__("sgesvd_");
