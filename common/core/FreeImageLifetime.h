#pragma once

namespace ovrix::common_code {

// The image library is initialised while at least one party holds a reference; any thread
// may take or release one. The SDK object holds one for its whole life.

// Takes a reference; the first one initialises the library.
void InitializeFreeImageIfNeeded();
// Releases a reference; the last one de-initialises the library. A release without a
// reference is ignored.
void DeInitialiseFreeImageIfNeeded();
// Whether any reference is held.
bool IsFreeImageInitialized();
// Ends the process, after printing where it was called from and why, when no reference is
// held; returns otherwise.
void TerminateIfFreeImageNotInitialized(const char* file, int line, const char* function);

}  // namespace ovrix::common_code
