#include "engine/map/CreationOrder.h"

#include <atomic>

namespace keldra {

std::uint64_t CreationOrder::draw() {
    static std::atomic<std::uint64_t> next{1};
    return next.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace keldra
