#pragma once

namespace keldra {

class Map;
class MapCollection;

// The collection's active map; null when the active index holds no map (the collection's own
// accessor throws then, and no command may).
Map* activeMapOf(MapCollection& collection);

}  // namespace keldra
