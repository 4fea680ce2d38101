#include "engine/loader/PaviskIrResourceLoader.h"
#include "engine/recognition/CollectionExtractor.h"

namespace keldra {

// Defined beside the resource loader, which recognition sits below: the extractor gets its map
// collections through the loader's synchronous loads.
CollectionInterface* CollectionInterface::createCollection() {
    return new CollectionExtractor(&PaviskIrResourceLoader::loadMapCollection,
                                   &PaviskIrResourceLoader::loadMapCollectionInfo);
}

}  // namespace keldra
