/*
 * Resets the table to no entries and presizes both arrays; `starts_` keeps a leading 0, so
 * `size()` counts entries.
 */
#include "engine/optimization/JacobianRowPointers.h"

namespace keldra {

void JacobianRowPointers::clear() {
    pointers_.clear();
    starts_.assign(1, 0);
}

void JacobianRowPointers::reserve(std::size_t entries, std::size_t pointers) {
    starts_.reserve(entries + 1);
    pointers_.reserve(pointers);
}

}  // namespace keldra
