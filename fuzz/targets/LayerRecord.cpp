// Stored pixel containers: the input is a binary stream holding an 8-bit image (as its "JPG"
// blob) and layers of three element types.
#include "common/core/FreeImageLifetime.h"
#include "engine/serialization/BinaryInputStream.h"
#include "fuzz/support/FuzzRecords.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ovrix::common_code::InitializeFreeImageIfNeeded();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ovrix::fuzz::StoredLayers layers;
    BinaryInputStream stream(data, size);
    stream >> layers;
    return 0;
}
