/*
 * Computes a tensor's element count, giving 0 for any non-positive dimension or a product too
 * large for size_t.
 */
#include "engine/inference/TensorDesc.h"

#include <limits>

namespace keldra {

std::size_t TensorDesc::elementCount() const {
    std::size_t count = 1;
    for (std::int32_t d : dims) {
        const auto extent = static_cast<std::size_t>(d);
        // Testing d first keeps the division safe, because extent is then never zero.
        if (d <= 0 || count > std::numeric_limits<std::size_t>::max() / extent) {
            return 0;
        }
        count *= extent;
    }
    return count;
}

}  // namespace keldra
