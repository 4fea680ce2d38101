#pragma once

#include "tests/engine/serialization/ByteBuilder.h"

#include <cstdint>
#include <string>

namespace keldra::test {

// The body of the frame statistics' "targets3d" list as `count` elements of type 'N': four
// bytes each that carry nothing, so a reader must not turn each into a copy of a target record.
inline std::string emptyElements(std::uint32_t count) {
    ByteBuilder list;
    list.u32(4 + 4 * count).u8(1).u32(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        list.u32('N');
    }
    return list.str();
}

}  // namespace keldra::test
