#pragma once

// Defines OVRIX_SANITIZER_ALLOCATOR when AddressSanitizer or ThreadSanitizer owns malloc: the
// allocation counters then listen through the sanitizer's hooks instead of replacing malloc.
// GCC names such a build with a macro, clang with a feature test.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define OVRIX_SANITIZER_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define OVRIX_SANITIZER_ALLOCATOR 1
#endif
#endif
