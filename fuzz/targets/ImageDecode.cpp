// Image decoding: the input is a picture (JPEG, PNG or anything else), decoded in colour, in
// grey and through the memory loader that takes unknown data as raw RGB; a decoded picture is
// encoded again and decoded back.
#include "common/core/FreeImageLifetime.h"
#include "engine/foundation/Image.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

using Image8 = keldra::Image<unsigned char>;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ovrix::common_code::InitializeFreeImageIfNeeded();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<unsigned char> bytes(data, data + size);
    Image8 colour;
    Image8::fromStream(bytes, colour, false);
    Image8 grey;
    Image8::fromStream(bytes, grey, true);

    // A raw picture of a size taken from the input's first bytes.
    const unsigned long width = size > 0 ? 1 + data[0] % 32 : 1;
    const unsigned long height = size > 1 ? 1 + data[1] % 32 : 1;
    Image8 loaded;
    Image8::loadFromMemory(data, static_cast<unsigned int>(size), width, height, loaded);

    if (colour.width > 0) {
        std::vector<unsigned char> encoded;
        Image8::toStream(encoded, colour);
        Image8 again;
        Image8::fromStream(encoded, again, false);
        if (!encoded.empty() && (again.width != colour.width || again.height != colour.height)) {
            std::abort();  // what we encode, we decode at its size
        }
    }
    return 0;
}
