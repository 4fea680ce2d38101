// The map-collection loader over archive images in memory: the input is one oxo archive, loaded
// alone and then twice over (merged with itself), on the loader's thread.
#include "engine/loader/PaviskIrResourceLoader.h"
#include "engine/map/DatasetBase.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The loader takes the caller's images as writable pointers; it only reads them.
    std::vector<unsigned char> bytes(data, data + size);
    unsigned char* image = bytes.data();
    const unsigned int length = static_cast<unsigned int>(size);
    for (std::size_t copies : {1, 2}) {
        std::shared_ptr<keldra::DatasetBase> out;
        keldra::PaviskIrResourceLoader::loadMapCollectionFromMemory(std::vector<unsigned char*>(copies, image),
                                                                    std::vector<unsigned int>(copies, length), out,
                                                                    keldra::SDKVersion{1});
    }
    return 0;
}
