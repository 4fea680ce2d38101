#pragma once

#include <string>

namespace ovrix::test {

// JSON text of `innermost` inside depth - 1 objects, each holding the next under "a": a value
// `depth` levels deep counting itself ({"a":{"a":1}} is 1 at depth 3).
inline std::string nestedInObjects(int depth, const std::string& innermost) {
    std::string text;
    for (int level = 1; level < depth; ++level) {
        text += "{\"a\":";
    }
    return text + innermost + std::string(depth > 1 ? static_cast<std::size_t>(depth - 1) : 0, '}');
}

}  // namespace ovrix::test
