#pragma once

namespace ovrix::common_code {

// `size` zero bytes from the C allocator, or null; the tag is only for the caller's reading.
void* MemAlloc(unsigned long size, const char* tag);
void MemFree(void* p);

}  // namespace ovrix::common_code
