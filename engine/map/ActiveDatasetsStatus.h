#pragma once

#include <atomic>

namespace keldra {

// Whether at least one target of an active dataset is extended, colour invariant, or hybrid (a
// map carrying an edge model). The dataset manager recomputes it on its thread while recognition
// passes read it on theirs, without a lock, hence atomic flags.
struct ActiveDatasetsStatus {
    std::atomic<bool> anyExtended{false};
    std::atomic<bool> anyColorInvariant{false};
    std::atomic<bool> anyHybrid{false};
};

}  // namespace keldra
